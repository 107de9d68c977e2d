// Free-form records of the text inputs (control input, trajectory, geoid
// grid): a record starts on the next unread line, values are separated by
// blanks or a comma, a record continues over further lines as needed and the
// rest of its last line is ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "text/unique_fd.hpp"

namespace torva::text {

// Lines of a text file, a descriptor or a string, read through one buffer.
class line_source {
public:
  // Opens an existing file; stops the run when that fails.
  void open(const std::string &path);
  void attach(int fd, std::string name);
  void from_text(std::string text, std::string name);

  // The next line without its line end ("\n" or "\r\n"); false at the end.
  // A line longer than max_line stops the run as an input error.
  bool next(std::string_view &out);
  long number() const { return number_; }
  const std::string &name() const { return name_; }
  // The descriptor given to attach() (standard input), -1 for the others.
  int attached_descriptor() const { return own_ ? -1 : fd_; }
  // How reports name the source: a file name in quotes, anything else as is.
  std::string label() const { return own_ ? '"' + name_ + '"' : name_; }

  // Far beyond any line of a real input: the bound keeps a file without
  // line ends (a device such as /dev/zero) from taking all memory.
  static constexpr std::size_t max_line = std::size_t{1} << 20;

private:
  bool fill();
  [[noreturn]] void too_long() const;

  int fd_ = -1;
  unique_fd owned_; // fd_ when the file was opened here
  bool own_ = false, eof_ = false;
  std::vector<char> buf_;
  std::size_t begin_ = 0, end_ = 0;
  long number_ = 0;
  std::string name_;
};

bool parse_real(std::string_view s, double &v);
// Rounded once, straight to single precision.
bool parse_real(std::string_view s, float &v);
bool parse_int(std::string_view s, std::int32_t &v);
bool parse_logical(std::string_view s, bool &v);

class record_reader {
public:
  explicit record_reader(line_source &src) : src_(src) {}

  // The next value starts a new record on the next unread line.
  void begin() { rest_ = {}; }
  // The next value of the record; false when the input ends first.
  bool token(std::string_view &tok);

  // A value that cannot be read as its type stops the run naming the
  // source, the line and the text found.
  bool real(double &v);
  bool real(float &v);
  bool integer(std::int32_t &v);
  bool logical(bool &v);

  // Reads n reals into v; false when the input ends first.
  bool reals(double *v, int n) {
    for (int k = 0; k < n; ++k)
      if (!real(v[k])) return false;
    return true;
  }

  const line_source &source() const { return src_; }

private:
  [[noreturn]] void unreadable(std::string_view tok, const char *what) const;
  template <typename T> bool value(T &v, bool (*parse)(std::string_view, T &), const char *what);

  line_source &src_;
  std::string_view rest_;
};

} // namespace torva::text

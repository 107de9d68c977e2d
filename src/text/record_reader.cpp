#include "text/record_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "text/stop.hpp"

namespace torva::text {

namespace {
constexpr std::size_t chunk = std::size_t{1} << 20;

bool separator(char c) {
  return c == ' ' || c == ',' || c == '\t';
}
} // namespace

void line_source::open(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) stop("*** cannot open file \"" + path + "\": " + std::strerror(errno));
  owned_.reset(fd);
  attach(fd, path);
  own_ = true;
}

void line_source::attach(int fd, std::string name) {
  fd_ = fd;
  name_ = std::move(name);
  buf_.resize(chunk);
}

void line_source::from_text(std::string text, std::string name) {
  name_ = std::move(name);
  buf_.assign(text.begin(), text.end());
  begin_ = 0;
  end_ = buf_.size();
  eof_ = true;
}

bool line_source::fill() {
  if (eof_) return false;
  if (begin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buf_.size()) buf_.resize(buf_.size() * 2);
  for (;;) {
    ssize_t n = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) stop("*** read error on " + label() + ": " + std::strerror(errno));
    if (n == 0) {
      eof_ = true;
      owned_.reset();
      return false;
    }
    end_ += static_cast<std::size_t>(n);
    return true;
  }
}

void line_source::too_long() const {
  stop("*** input error in " + label() + ", line " + std::to_string(number_ + 1) +
       ": longer than " + std::to_string(max_line) + " bytes");
}

bool line_source::next(std::string_view &out) {
  std::size_t scanned = begin_;
  for (;;) {
    const void *nl =
        scanned < end_ ? std::memchr(buf_.data() + scanned, '\n', end_ - scanned) : nullptr;
    if (nl) {
      std::size_t at = static_cast<std::size_t>(static_cast<const char *>(nl) - buf_.data());
      out = std::string_view(buf_.data() + begin_, at - begin_);
      begin_ = at + 1;
      break;
    }
    std::size_t offset = end_ - begin_;    // all of it scanned
    if (offset > max_line + 1) too_long(); // one more for the '\r' of "\r\n"
    if (!fill()) {
      if (begin_ == end_) return false;
      out = std::string_view(buf_.data() + begin_, end_ - begin_);
      begin_ = end_;
      break;
    }
    scanned = begin_ + offset;
  }
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  if (out.size() > max_line) too_long();
  ++number_;
  return true;
}

namespace {
// Drops a leading plus sign, which from_chars does not take; false when
// nothing or another sign follows.
bool drop_plus(std::string_view &s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s[0] == '-') return false;
  }
  return !s.empty() && s[0] != '+';
}

// from_chars also takes "nan", "inf" and "infinity" in any case: no input
// of this program writes them, and a NaN would pass every range check on
// its way to the points. A number starts with a digit or a point.
bool starts_like_a_number(std::string_view s) {
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  return !s.empty() && ((s[0] >= '0' && s[0] <= '9') || s[0] == '.');
}

template <typename T> bool parse_floating(std::string_view s, T &v) {
  if (!drop_plus(s) || !starts_like_a_number(s)) return false;
  // Fortran-style exponents with d or D read as e.
  char buf[64];
  if (s.size() < sizeof buf) {
    std::memcpy(buf, s.data(), s.size());
    for (std::size_t k = 0; k < s.size(); ++k)
      if (buf[k] == 'd' || buf[k] == 'D') buf[k] = 'e';
    auto r = std::from_chars(buf, buf + s.size(), v);
    return r.ec == std::errc() && r.ptr == buf + s.size();
  }
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}
} // namespace

bool parse_real(std::string_view s, double &v) {
  return parse_floating(s, v);
}
bool parse_real(std::string_view s, float &v) {
  return parse_floating(s, v);
}

bool parse_int(std::string_view s, std::int32_t &v) {
  if (!drop_plus(s)) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool parse_logical(std::string_view s, bool &v) {
  if (!s.empty() && s[0] == '.') s.remove_prefix(1);
  if (s.empty()) return false;
  char c = s[0];
  if (c == 'T' || c == 't')
    v = true;
  else if (c == 'F' || c == 'f')
    v = false;
  else
    return false;
  return true;
}

bool record_reader::token(std::string_view &tok) {
  for (;;) {
    std::size_t k = 0;
    while (k < rest_.size() && separator(rest_[k])) ++k;
    if (k < rest_.size()) {
      std::size_t e = k;
      while (e < rest_.size() && !separator(rest_[e])) ++e;
      tok = rest_.substr(k, e - k);
      rest_.remove_prefix(e);
      return true;
    }
    if (!src_.next(rest_)) {
      rest_ = {};
      return false;
    }
  }
}

void record_reader::unreadable(std::string_view tok, const char *what) const {
  stop("*** input error in " + src_.label() + ", line " + std::to_string(src_.number()) +
       ": cannot read \"" + std::string(tok) + "\" as " + what);
}

template <typename T>
bool record_reader::value(T &v, bool (*parse)(std::string_view, T &), const char *what) {
  std::string_view t;
  if (!token(t)) return false;
  if (!parse(t, v)) unreadable(t, what);
  return true;
}

bool record_reader::real(double &v) {
  return value<double>(v, parse_real, "a number");
}
bool record_reader::real(float &v) {
  return value<float>(v, parse_real, "a number");
}
bool record_reader::integer(std::int32_t &v) {
  return value<std::int32_t>(v, parse_int, "an integer");
}
bool record_reader::logical(bool &v) {
  return value<bool>(v, parse_logical, "a logical (T or F)");
}

} // namespace torva::text

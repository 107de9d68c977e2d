// HTML made so that every text is escaped exactly once: text becomes markup
// only through html::text (or an attribute's value through an element),
// and markup is put together only from markup. A page is a template whose
// slots {{name}} are filled with markup; the template itself is the one
// piece of markup written by hand.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torva::campaign {

class html {
public:
  html() = default;
  // Text shown as it is: & < > " and ' escaped.
  static html text(std::string_view s);
  // An element: a tag name and attribute names are the program's own
  // (letters, digits and '-'); attribute values are text, escaped here.
  // A value-less attribute has an empty value.
  static html element(std::string_view tag,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> attrs,
                      const html &content);
  static html element(std::string_view tag, const html &content) {
    return element(tag, {}, content);
  }
  // An element without content or end tag (img, br, meta, wbr).
  static html
  empty_element(std::string_view tag,
                std::initializer_list<std::pair<std::string_view, std::string_view>> attrs);

  html &operator+=(const html &more) {
    s_ += more.s_;
    return *this;
  }
  friend html operator+(html a, const html &b) { return a += b; }
  bool empty() const { return s_.empty(); }
  const std::string &str() const { return s_; }

  // The template's slots {{name}} filled; a slot without markup, or markup
  // without a slot, is a fault of the program (std::logic_error).
  static std::string fill(std::string_view page_template, const std::map<std::string, html> &slots);

private:
  explicit html(std::string s) : s_(std::move(s)) {}
  std::string s_;
};

// Escapes text for HTML; the one place it is done.
std::string escape_html(std::string_view s);

} // namespace torva::campaign

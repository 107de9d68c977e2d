#include "campaign/html.hpp"

#include <set>
#include <stdexcept>

namespace torva::campaign {

namespace {

void check_name(std::string_view n) {
  bool ok = !n.empty();
  for (const char c : n)
    ok = ok &&
         ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
  if (!ok) throw std::logic_error("not a tag or attribute name: " + std::string(n));
}

std::string open_tag(std::string_view tag,
                     std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
  check_name(tag);
  std::string s = "<" + std::string(tag);
  for (const auto &[name, value] : attrs) {
    check_name(name);
    s += " " + std::string(name) + "=\"" + escape_html(value) + "\"";
  }
  return s + ">";
}

} // namespace

std::string escape_html(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    case '\'':
      out += "&#39;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

html html::text(std::string_view s) {
  return html(escape_html(s));
}

html html::element(std::string_view tag,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> attrs,
                   const html &content) {
  return html(open_tag(tag, attrs) + content.s_ + "</" + std::string(tag) + ">");
}

html html::empty_element(
    std::string_view tag,
    std::initializer_list<std::pair<std::string_view, std::string_view>> attrs) {
  return html(open_tag(tag, attrs));
}

std::string html::fill(std::string_view page_template, const std::map<std::string, html> &slots) {
  std::string out;
  std::set<std::string> used;
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = page_template.find("{{", from);
    if (open == std::string_view::npos) break;
    const std::size_t close = page_template.find("}}", open + 2);
    if (close == std::string_view::npos)
      throw std::logic_error("a slot of the template is not closed");
    const std::string name(page_template.substr(open + 2, close - open - 2));
    const auto it = slots.find(name);
    if (it == slots.end()) throw std::logic_error("no markup for the template's slot " + name);
    out += page_template.substr(from, open - from);
    out += it->second.s_;
    used.insert(name);
    from = close + 2;
  }
  out += page_template.substr(from);
  for (const auto &[name, markup] : slots)
    if (!used.count(name)) throw std::logic_error("the template has no slot " + name);
  return out;
}

} // namespace torva::campaign

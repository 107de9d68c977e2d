// The campaign's text formats: CSV read by column name, SHA-256 and Base64
// against published vectors (FIPS 180-4's examples, RFC 4648's) and
// coreutils' sha256sum at the padding's edges, and HTML made so that every
// text is escaped once.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "campaign/csv.hpp"
#include "campaign/digest.hpp"
#include "campaign/error.hpp"
#include "campaign/html.hpp"

namespace torva::campaign {
namespace {

TEST(Csv, FieldsByColumnName) {
  const csv_table t = parse_csv("b,\"a, with comma\",c\r\n"
                                "1,\"say \"\"hi\"\"\",3\n"
                                "\n"
                                "4,\"two\nlines\"\n"
                                "5,6,7,8,9\n"
                                "x,y,z",
                                "t.csv");
  ASSERT_EQ(t.header.size(), 3u);
  EXPECT_EQ(t.header[1], "a, with comma");
  ASSERT_EQ(t.rows.size(), 4u) << "a blank line is no row; the last line needs no line end";
  EXPECT_EQ(t.field(0, "a, with comma"), "say \"hi\"");
  EXPECT_EQ(t.field(0, "c"), "3") << "a CR before the line end is no part of the field";
  EXPECT_EQ(t.field(1, "a, with comma"), "two\nlines");
  EXPECT_EQ(t.field(1, "c"), "") << "a short row is filled";
  EXPECT_EQ(t.rows[2].size(), 3u) << "fields past the header's are dropped";
  EXPECT_EQ(t.field(3, "b"), "x");
  EXPECT_EQ(t.field(0, "no such column"), "");
  EXPECT_FALSE(t.column("no such column"));
  EXPECT_EQ(*t.column("c"), 2u);
}

TEST(Csv, Refusals) {
  for (const auto &[text, message] :
       {std::pair<const char *, const char *>{"", "t.csv: no header line"},
        {"a,b\n1,\"open\n2,3\n", "t.csv: line 2: a quoted field is not closed"}}) {
    try {
      parse_csv(text, "t.csv");
      ADD_FAILURE() << "took " << text;
    } catch (const campaign_error &e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

TEST(Csv, QuotedFieldsReadBack) {
  const std::string odd = "a \"b\", c\nd";
  EXPECT_EQ(csv_quoted(odd), "\"a \"\"b\"\", c\nd\"");
  EXPECT_EQ(csv_quoted(""), "\"\"");
  const csv_table t = parse_csv("x\n" + csv_quoted(odd) + "\n", "t");
  EXPECT_EQ(t.field(0, "x"), odd);
}

TEST(Digest, Sha256Vectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  // Where the padding takes one block or two (sha256sum's digests).
  const std::pair<std::size_t, const char *> edges[] = {
      {55, "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {56, "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {63, "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {64, "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {119, "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {120, "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"}};
  for (const auto &[n, digest] : edges) EXPECT_EQ(sha256_hex(std::string(n, 'a')), digest) << n;
}

TEST(Digest, Base64Vectors) {
  const std::pair<const char *, const char *> rfc[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto &[in, out] : rfc) EXPECT_EQ(base64(in), out) << in;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // coreutils' base64 of the bytes 0 to 255.
  EXPECT_EQ(
      base64(all),
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0"
      "BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+A"
      "gYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6ChoqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wM"
      "HCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy8/T19vf4+fr7/P3+/w==");
}

TEST(Html, TextEscapedOnce) {
  const std::string name = "north <1> & \"a\" 'b' &amp;";
  EXPECT_EQ(html::text(name).str(), "north &lt;1&gt; &amp; &quot;a&quot; &#39;b&#39; &amp;amp;");
  EXPECT_EQ(escape_html("plain"), "plain");
  const html cell = html::element("td", {{"data-col", "a\"b<c"}}, html::text("<x>"));
  EXPECT_EQ(cell.str(), "<td data-col=\"a&quot;b&lt;c\">&lt;x&gt;</td>");
  // Markup put into markup is not escaped again.
  EXPECT_EQ(html::element("tr", cell + cell).str(), "<tr>" + cell.str() + cell.str() + "</tr>");
  EXPECT_EQ(html::empty_element("img", {{"alt", "a&b"}}).str(), "<img alt=\"a&amp;b\">");
  for (const char *bad : {"td onclick", "", "a\"b", "x>"}) {
    EXPECT_THROW(html::element(bad, html::text("x")), std::logic_error) << bad;
    EXPECT_THROW(html::element("td", {{bad, "v"}}, html::text("x")), std::logic_error) << bad;
  }
}

TEST(Html, TemplateSlots) {
  const std::map<std::string, html> slots = {{"title", html::text("a & b")},
                                             {"body", html::element("p", html::text("<p>"))}};
  EXPECT_EQ(html::fill("<h1>{{title}}</h1><title>{{title}}</title>{{body}}", slots),
            "<h1>a &amp; b</h1><title>a &amp; b</title><p>&lt;p&gt;</p>");
  // Text that looks like a slot is no slot once escaped in: only the
  // template's own are filled.
  EXPECT_EQ(html::fill("{{x}}", {{"x", html::text("{{x}}")}}), "{{x}}");
  EXPECT_THROW(html::fill("{{missing}}", {}), std::logic_error);
  EXPECT_THROW(html::fill("{{title}}", {{"title", html()}, {"unused", html()}}), std::logic_error);
  EXPECT_THROW(html::fill("{{open", {}), std::logic_error);
}

} // namespace
} // namespace torva::campaign

// Random and adversarial inputs: the reader ends every one with End or an
// error, in time linear in the input; the writer's output always reads back.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "xml/xml.hpp"

namespace tarvo::xml {
namespace {

// Reads to the end, using the subtree calls by turns. Returns the number
// of tokens, or -1 on error.
long drain(std::string_view doc, unsigned mode) {
  Reader r(doc);
  long tokens = 0;
  // i counts every token, not just start tags, and the root's start tag is token 0. Modes 1, 2 and
  // 3 therefore hand the whole root to skip(), innerXML() or charData(), while mode 0 steps inside
  // and uses the calls on later elements.
  for (unsigned i = 0;; ++i) {
    auto t = r.next();
    if (!t) return -1;
    ++tokens;
    if (*t == Token::End) return tokens;
    if (*t != Token::StartElement) continue;
    switch ((mode + i) % 7) {
      case 1:
        if (!r.skip()) return -1;
        break;
      case 2:
        if (!r.innerXML()) return -1;
        break;
      case 3:
        if (!r.charData()) return -1;
        break;
      default: break;
    }
  }
}

// Packs many constructs into one short document, so that small edits reach many parts of the
// reader. &nbsp; needs the default htmlEntities option; the DTD's entity e is declared but not
// referenced, since a reference to it would be an error.
const std::string kSeed =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE rss [<!ENTITY e \"x\">]>\n"
    "<rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" "
    "xmlns:media=\"http://search.yahoo.com/mrss/\">\n<channel><title>T &amp; &nbsp; ž</title>\n"
    "<item><title><![CDATA[A <b>&</b>]]></title><link>http://e/1?a=1&amp;b=2</link>"
    "<description>&lt;p&gt;Hi&lt;/p&gt; &#x263A; &#8364;</description>"
    "<content:encoded><![CDATA[<p>x</p>]]></content:encoded><media:content url='u' type=\"t\"/>"
    "<guid isPermaLink='false'>g1</guid><!-- c --><?pi x?></item>\n</channel>\n</rss>\n";

// The seven modes cover each remainder that drain() switches on. End counts as a token itself, so
// a success is above 0 and cannot be mistaken for the -1 of an error.
TEST(XmlRobustness, SeedIsValid) {
  for (unsigned mode = 0; mode < 7; ++mode) EXPECT_GT(drain(kSeed, mode), 0) << mode;
}

TEST(XmlRobustness, MutatedDocuments) {
  // The fixed seed makes each run produce the same documents, so a failure can be repeated.
  std::mt19937 rng(20240501);
  const std::string alphabet = "<>/&;=\"'![]?-:#x \n\r\t\x80\xC3\xA9\xEF\xBF\xBE\0abc";
  for (int round = 0; round < 3000; ++round) {
    std::string doc = kSeed;
    const int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      // at may equal the size: inserting there appends and resizing there changes nothing, but
      // there is no byte to erase or overwrite, hence the two checks below.
      const std::size_t at = rng() % (doc.size() + 1);
      switch (rng() % 4) {
        case 0: doc.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 1:
          if (at < doc.size()) doc.erase(at, 1 + rng() % 8);
          break;
        case 2:
          if (at < doc.size()) doc[at] = alphabet[rng() % alphabet.size()];
          break;
        case 3: doc.resize(at); break;
      }
    }
    drain(doc, static_cast<unsigned>(round));  // must not crash or hang
  }
}

TEST(XmlRobustness, RandomBytes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 2000; ++round) {
    // Odd rounds open an element first, so the bytes are read as content; even rounds start in the
    // prolog, where different rules hold.
    std::string doc = round % 2 ? "<r>" : "";
    const std::size_t n = rng() % 200;
    for (std::size_t i = 0; i < n; ++i) doc.push_back(static_cast<char>(rng() % 256));
    drain(doc, static_cast<unsigned>(round));
  }
}

// No clock is read: a reader that took quadratic time would show only as a run that lasts far too
// long at these sizes.
TEST(XmlRobustness, AdversarialShapesFailOrPassInLinearTime) {
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
  };
  struct Case {
    const char* name;
    std::string doc;
    bool ok;
  };
  // The two deep nestings exceed kMaxDepth (10000), whereas the 4000 pairs of unclosed elements
  // reach only depth 8000, so that reading gets as far as the junk byte behind them.
  const Case cases[] = {
      {"very deep nesting", repeat("<a>", 200000), false},
      {"deep nesting with namespaces", repeat("<p:a xmlns:p='urn:x'>", 20000), false},
      {"many sibling namespace scopes",
       "<r>" + repeat("<a xmlns:p='u' xmlns:q='v' xmlns='w'><p:b/></a>", 50000) + "</r>", true},
      {"many attributes", "<r " + [&] {
         std::string s;
         // Every name differs, as XML forbids repeated attributes in a tag. Comparing each with
         // all earlier ones would take about 5 billion comparisons for 100000 attributes.
         for (int i = 0; i < 100000; ++i) s += "a" + std::to_string(i) + "='1' ";
         return s;
       }() + "/>",
       true},
      {"many references", "<r>" + repeat("&amp;&nbsp;&#x41;", 100000) + "</r>", true},
      {"a very long entity name", "<r>&" + repeat("a", 1000000) + ";</r>", false},
      {"a very long character reference", "<r>&#" + repeat("9", 1000000) + ";</r>", false},
      {"an endless comment", "<r><!--" + repeat("-", 1000000), false},
      {"an endless CDATA section", "<r><![CDATA[" + repeat("]", 1000000), false},
      {"an endless doctype", "<!DOCTYPE r [" + repeat("<!-- -->'x'", 100000), false},
      {"an endless attribute", "<r a='" + repeat("x", 1000000), false},
      {"many unclosed elements then junk", repeat("<a><b>", 4000) + "\x01", false},
      {"entity expansion attempt",
       "<!DOCTYPE l [" + [] {
         // Each level refers ten times to the one below, so a reader that expanded l9 would
         // produce 10^9 copies of "lol", 3 billion bytes. Here the reference must fail instead.
         std::string s = "<!ENTITY l0 \"lol\">";
         for (int i = 1; i < 10; ++i) {
           s += "<!ENTITY l" + std::to_string(i) + " \"" +
                [&] {
                  std::string r;
                  for (int k = 0; k < 10; ++k) r += "&l" + std::to_string(i - 1) + ";";
                  return r;
                }() +
                "\">";
         }
         return s;
       }() + "]><l>&l9;</l>",
       false},
  };
  for (const Case& c : cases) {
    for (unsigned mode : {0u, 1u, 2u, 3u}) {
      EXPECT_EQ(drain(c.doc, mode) > 0, c.ok) << c.name << " mode " << mode;
    }
  }
}

TEST(XmlRobustness, WriterOutputAlwaysReadsBack) {
  std::mt19937 rng(99);
  for (int round = 0; round < 500; ++round) {
    std::string s;
    const std::size_t n = rng() % 64;
    for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() % 256));
    Writer w("", " ");
    // The same random bytes go into an attribute value and into text, as both must be escaped well
    // enough to parse. Names stay fixed, because the writer refuses bad names but not bad text.
    w.start("r", {{"a", s}});
    w.element("t", s);
    w.end();
    auto out = w.finish();
    ASSERT_TRUE(out);
    EXPECT_GT(drain(*out, 0), 0) << testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace tarvo::xml

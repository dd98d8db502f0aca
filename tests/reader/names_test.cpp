// Display names: stored bytes as text, and names kept apart within a directory.
#include "qnx4/names.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// One row gives a stored byte string and the two texts derived from it. The decoded text keeps
// control characters and the shown text has a question mark for each, so the two differ only in
// rows that contain controls.
struct TextCase {
  const char *label;
  std::string stored;
  std::string decoded; // decodeName
  std::string shown;   // displayText
};

TEST(DisplayText, ValidUtf8StaysLatin1IsDecodedControlsShowAsQuestionMarks) {
  // A row that is not valid UTF-8 has each byte from 0x80 up read as Latin-1: E9 becomes C3 A9.
  // The surrogate row ED A0 80 thus ends in U+00A0, which is kept, and U+0080, a control shown as
  // one question mark. The last literal is split because a hex escape would also take in the c and
  // d after it.
  const std::vector<TextCase> cases = {
      {"ascii", "readme.txt", "readme.txt", "readme.txt"},
      {"utf-8 umlaut", "Messdaten_M\xC3\xA4rz.dat", "Messdaten_M\xC3\xA4rz.dat",
       "Messdaten_M\xC3\xA4rz.dat"},
      {"utf-8 four bytes", "\xF0\x9F\x93\x88", "\xF0\x9F\x93\x88", "\xF0\x9F\x93\x88"},
      {"latin-1 e acute", "caf\xE9", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"latin-1 leading byte", "\xC4rger", "\xC3\x84rger", "\xC3\x84rger"},
      {"utf-8 cut short", "ab\xC3", "ab\xC3\x83", "ab\xC3\x83"},
      {"overlong slash", "\xC0\xAF", "\xC3\x80\xC2\xAF", "\xC3\x80\xC2\xAF"},
      {"surrogate", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80", "\xC3\xAD\xC2\xA0?"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xC2\x80\xC2\x80", "\xC3\xB4???"},
      {"control and del", "\x01lead\x7F", "\x01lead\x7F", "?lead?"},
      {"c1 in utf-8", "\xC2\x85x", "\xC2\x85x", "?x"},
      {"c1 from latin-1", "a\x85\xE9", "a\xC2\x85\xC3\xA9", "a?\xC3\xA9"},
      {"0x7f stays a byte",
       "ab\x7F"
       "cd",
       "ab\x7F"
       "cd",
       "ab?cd"},
  };
  for (const TextCase &c : cases) {
    EXPECT_EQ(qnx4::decodeName(c.stored), c.decoded) << c.label;
    EXPECT_EQ(qnx4::displayText(c.stored), c.shown) << c.label;
    // Holds even where the stored bytes are not valid UTF-8, and does not rely on the expected
    // column.
    EXPECT_TRUE(qnx4::isValidUtf8(qnx4::displayText(c.stored))) << c.label;
  }
}

TEST(HostName, RefusesEmptyDotsAndSeparators) {
  struct Case {
    std::string name;
    bool usable;
  };
  const std::vector<Case> cases = {{"", false},
                                   {".", false},
                                   {"..", false},
                                   {"a/b", false},
                                   {"a\\b", false},
                                   {"/", false},
                                   {"...", true},
                                   {".hidden", true},
                                   {"caf\xC3\xA9", true},
                                   {"a\x01"
                                    "b",
                                    true}};
  // A null result means the name can be used. Only the exact names "." and ".." are refused for
  // their dots, and a control byte is no reason to refuse.
  for (const Case &c : cases)
    EXPECT_EQ(qnx4::unusableHostName(c.name) == nullptr, c.usable) << c.name;
}

// A chain of nodes with the given stored names, as readDirectory hands out.
struct Chain {
  // Needs at least one name, as front() is called on the result. Suffixes are given out once the
  // whole chain is linked, because a name further on can rule one out.
  explicit Chain(const std::vector<std::string> &stored) {
    for (const std::string &s : stored) {
      auto node = std::make_unique<qnx4::DirNode>();
      node->storedName = s;
      if (!nodes.empty()) {
        nodes.back()->next = node.get();
        node->prev = nodes.back().get();
      }
      nodes.push_back(std::move(node));
    }
    qnx4::assignDisplayNames(nodes.front().get());
  }
  // The vector owns the nodes, so the links between them are cut before it destroys them one by
  // one.
  ~Chain() {
    for (auto &n : nodes)
      n->next = nullptr;
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> out;
    for (const auto &n : nodes)
      out.push_back(n->displayName);
    return out;
  }
  std::vector<std::string> host() const {
    std::vector<std::string> out;
    for (const auto &n : nodes)
      out.push_back(qnx4::hostName(*n));
    return out;
  }
  std::vector<std::unique_ptr<qnx4::DirNode>> nodes;
};

TEST(DisplayNames, NamesThatComeToTheSameTextGetSuffixesInChainOrder) {
  struct Case {
    const char *label;
    std::vector<std::string> stored;
    std::vector<std::string> shown;
    std::vector<std::string> host;
  };
  const std::string cafe = "caf\xC3\xA9";
  // In x, x, x~2 the second x skips ~2, which the third entry already has, and becomes x~3. The
  // control rows clash only as shown text, yet the host name gets the same suffix.
  const std::vector<Case> cases = {
      {"distinct", {"a", "b"}, {"a", "b"}, {"a", "b"}},
      {"latin-1 and utf-8 of one name",
       {"caf\xE9", cafe},
       {cafe, cafe + "~2"},
       {cafe, cafe + "~2"}},
      {"three the same", {"x", "x", "x"}, {"x", "x~2", "x~3"}, {"x", "x~2", "x~3"}},
      {"a suffix never takes a name of the directory",
       {"x", "x", "x~2"},
       {"x", "x~3", "x~2"},
       {"x", "x~3", "x~2"}},
      {"controls differ only in the listing",
       {"a\x01", "a\x02"},
       {"a?", "a?~2"},
       {"a\x01", "a\x02~2"}},
      {"dot entries keep their names",
       {".", "..", ".", "f"},
       {".", "..", ".", "f"},
       {".", "..", ".", "f"}},
  };
  for (const Case &c : cases) {
    Chain chain(c.stored);
    EXPECT_EQ(chain.shown(), c.shown) << c.label;
    EXPECT_EQ(chain.host(), c.host) << c.label;
  }
}

} // namespace

// Glyph limit, image instance keys and the null-safe visibility node.
#include "support/smallservices/small_services.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The limit as the machine is made with it: -1 disarms, any other value arms.
IPExecContext MadeWithLimit(ASInt32 limit, ASInt32 shown) {
  return IPExecContext{static_cast<ASUns16>(limit != -1), shown, limit};
}

TEST(GlyphLimit, ReachedOnlyAtTheLimitInThePagesOwnContent) {
  const struct {
    ASInt32 limit;
    ASInt32 shown;
    ASUns32 depth;
    bool reached;
  } cases[] = {
      {-1, -1, 0, false}, {-1, 0, 0, false}, {-1, 5, 0, false}, {5, 5, 0, true},
      {5, 5, 1, false},   {5, 4, 0, false},  {5, 6, 0, false},  {0, 0, 0, true},
  };
  for (const auto& c : cases) {
    IPExecContext context = MadeWithLimit(c.limit, c.shown);
    const IPMachine machine{&context, c.depth};
    EXPECT_EQ(IPMachineGlyphLimitReached(&machine) != 0, c.reached)
        << c.limit << " " << c.shown << " " << c.depth;
  }
}

// A key as the machine lays it out: the count, then its elements.
std::vector<ASUns32> Key(std::vector<ASUns32> elements) {
  elements.insert(elements.begin(), static_cast<ASUns32>(elements.size()));
  return elements;
}
const ImageInstanceKey* AsKey(const std::vector<ASUns32>& words) {
  return reinterpret_cast<const ImageInstanceKey*>(words.data());
}

TEST(ImageInstanceKeys, EqualByCountAndElements) {
  const ASUns32 a = 0xA, b = 0xB, c = 0xC;
  const struct {
    std::vector<ASUns32> left, right;
    bool equal;
  } cases[] = {
      {Key({}), Key({}), true},          {Key({a, b}), Key({a, b}), true},
      {Key({a, b}), Key({a, c}), false}, {Key({a}), Key({a, b}), false},
      {Key({a}), Key({a, a}), false},    {Key({b, a}), Key({a, b}), false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(ImageInstanceKeyEqual(AsKey(k.left), AsKey(k.right)) != 0, k.equal);
    EXPECT_EQ(ImageInstanceKeyEqual(AsKey(k.right), AsKey(k.left)) != 0, k.equal);
  }
}

TEST(OptionalContent, NullContextHasNodeZero) {
  EXPECT_EQ(PDOCContextGetVisNodeOrZero(nullptr), 0u);
}

}  // namespace

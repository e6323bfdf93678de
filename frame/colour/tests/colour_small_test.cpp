/*
 * Checks small colour helpers: mapping blend-mode atoms to numbers and names, choosing the first
 * known mode from a list, numbering calculator operators and searching int arrays. Atoms are made
 * from strings in the test bodies, so the fixture prepares the thread first. Unknown blend modes
 * fall back to Normal, while an unknown operator is reported through a false result.
 */
#include "frame/colour/colour_small.h"

#include <gtest/gtest.h>

#include "support/core/tests/thread_env.h"

class ColourSmallTest : public ::testing::Test {
 private:
  ThreadEnv env_{true};
};

TEST_F(ColourSmallTest, BlendModeNumbersAndNames) {
  // Names are case-sensitive: "multiply" gives 0, the number that Normal and the unknown name also
  // give.
  const struct {
    const char* name;
    int32_t number;
  } cases[] = {{"Multiply", 1}, {"Normal", 0}, {"Compatible", 0}, {"Luminosity", 15},
               {"SoftLight", 11}, {"NoSuchMode", 0}, {"multiply", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(GrafonBlendModeFromAtom(ASAtomFromString(c.name)), c.number) << c.name;
  EXPECT_EQ(GrafonBlendModeName(ASAtomFromString("Screen")), ASAtomFromString("Screen"));
  EXPECT_EQ(GrafonBlendModeName(ASAtomFromString("Bogus")), ASAtomFromString("Normal"));
}

TEST_F(ColourSmallTest, BlendModeFromList) {
  const ASAtom none = ASAtomNull;
  const ASAtom multiply = ASAtomFromString("Multiply");
  const ASAtom normal = ASAtomFromString("Normal");
  const ASAtom bogus = ASAtomFromString("Bogus");
  ASAtom skipThenMultiply[10] = {bogus, multiply, none};
  EXPECT_EQ(GrafonBlendModeFromList(skipThenMultiply), multiply);
  ASAtom normalFirst[10] = {normal, multiply, none};
  EXPECT_EQ(GrafonBlendModeFromList(normalFirst), normal);
  ASAtom endsEarly[10] = {bogus, none, multiply};
  EXPECT_EQ(GrafonBlendModeFromList(endsEarly), normal);
  // No null atom ends this array, so the search has to stop by itself after ten elements.
  ASAtom full[10] = {bogus, bogus, bogus, bogus, bogus, bogus, bogus, bogus, bogus, bogus};
  EXPECT_EQ(GrafonBlendModeFromList(full), normal);
}

TEST_F(ColourSmallTest, CalculatorOperators) {
  int32_t index = -1;
  EXPECT_TRUE(CalculatorOperatorIndex(ASAtomFromString("xor"), &index));
  EXPECT_EQ(index, 39);
  EXPECT_TRUE(CalculatorOperatorIndex(ASAtomFromString("abs"), &index));
  EXPECT_EQ(index, 0);
  EXPECT_TRUE(CalculatorOperatorIndex(ASAtomFromString("ifelse"), &index));
  EXPECT_EQ(index, 20);
  EXPECT_FALSE(CalculatorOperatorIndex(ASAtomFromString("moveto"), &index));
}

TEST_F(ColourSmallTest, IntArraySearch) {
  const int32_t values[] = {5, 7, 9, 7};
  EXPECT_EQ(IntArrayIndexOf(4, 5, values), 0);
  // A miss also returns 0, like the hit at index 0 above; IntArrayContains is what tells the two
  // apart.
  EXPECT_EQ(IntArrayIndexOf(4, 42, values), 0);
  EXPECT_EQ(IntArrayIndexOf(4, 7, values), 1);
  EXPECT_EQ(IntArrayIndexOf(3, 7, values + 2), 1);
  EXPECT_TRUE(IntArrayContains(4, 9, values));
  EXPECT_FALSE(IntArrayContains(2, 9, values));
  EXPECT_FALSE(IntArrayContains(0, 5, nullptr));
}

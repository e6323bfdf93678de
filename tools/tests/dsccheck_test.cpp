// The DSC checker holds a job's supplied-resources list against the resource blocks the job
// holds, at the head and at the end.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

// A one-page job whose header and trailer lists are given, with two procset blocks and a font
// block.
std::string Job(const std::string& headList, const std::string& trailerList) {
  // Both lists are spliced in verbatim, so a non-empty one must end in a newline or it would run
  // into the comment that follows it. The three resource blocks never vary: a case produces a
  // mismatch through its lists alone.
  return "%!PS-Adobe-3.0\n%%Pages: 1\n" + headList +
         "%%EndComments\n%%BeginProlog\n%%EndProlog\n%%BeginSetup\n"
         "%%BeginResource: procset pdfvars 6.0 1\n/x 1 def\n%%EndResource\n"
         "%%BeginResource: procset pdf 6.0 1\n/y 1 def\n%%EndResource\n"
         "%%EndSetup\n%%Page: 1 1\n%%BeginPageSetup\n%%EndPageSetup\n"
         "%%BeginResource: font Body\n/z 1 def\n%%EndResource\n"
         "%%PageTrailer\n%%Trailer\n" +
         trailerList + "%%EOF\n";
}

// The checker's report on a job (empty when it passes).
std::string Check(const lark_testing::TempDir& dir, const std::string& job, int* status) {
  // The path is the same for each job written to one directory, so a later job takes the place of
  // the earlier one.
  const std::string path = (dir / "job.ps").string();
  lark_testing::WriteFile(path, job);
  // With sh -c, the first argument after the command string becomes $0 and the next $1: here the
  // checker script and the job's path. Standard error is merged into the output, so a Python
  // failure shows up in the report too.
  std::string out;
  *status = lark_testing::RunProcess({"/bin/sh", "-c", "exec python3 \"$0\" \"$1\" 2>&1",
                                      LARK_SOURCE_DIR "/tools/dsccheck.py", path},
                                     "", &out);
  return out;
}

TEST(DscCheck, SuppliedResourcesMatchTheResourceBlocks) {
  lark_testing::TempDir dir;
  // One entry for each block that Job writes, in the same order. These are continuation lines, so
  // a case puts the list's opening comment before them.
  const std::string all = "%%+ procset pdfvars 6.0 1\n%%+ procset pdf 6.0 1\n%%+ font Body\n";
  const struct {
    const char* what;
    // The head goes before %%EndComments and the trailer after %%Trailer; a head of "(atend)" puts
    // the list off to the trailer.
    std::string head, trailer;
    const char* fault;  // null: the job passes
  } cases[] = {
      {"listed at the head", "%%DocumentSuppliedResources:\n" + all, "", nullptr},
      {"listed at the end", "%%DocumentSuppliedResources: (atend)\n",
       "%%DocumentSuppliedResources:\n" + all, nullptr},
      {"the first entry on the comment line",
       "%%DocumentSuppliedResources: procset pdfvars 6.0 1\n%%+ procset pdf 6.0 1\n"
       "%%+ font Body\n",
       "", nullptr},
      {"a procset no block supplies",
       "%%DocumentSuppliedResources:\n" + all + "%%+ procset (Other operators) 1.2 0\n", "",
       "procset (Other listed as supplied but no resource block supplies it"},
      {"a supplied procset unlisted",
       "%%DocumentSuppliedResources:\n%%+ procset pdfvars 6.0 1\n%%+ font Body\n", "",
       "procset pdf supplied but not listed as supplied"},
      {"a supplied font unlisted at the end", "%%DocumentSuppliedResources: (atend)\n",
       "%%DocumentSuppliedResources:\n%%+ procset pdfvars 6.0 1\n%%+ procset pdf 6.0 1\n",
       "font Body supplied but not listed as supplied"},
      {"an entry twice", "%%DocumentSuppliedResources:\n" + all + "%%+ procset pdf 6.0 1\n", "",
       "procset pdf listed as supplied more than once"},
      {"no list at all", "", "", "procset pdfvars supplied but not listed as supplied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int status = -1;
    const std::string report = Check(dir, Job(c.head, c.trailer), &status);
    if (!c.fault) {
      EXPECT_EQ(status, 0) << report;
    } else {
      EXPECT_EQ(status, 1) << report;
      // Python also exits with 1 on an uncaught exception, so the status alone does not prove that
      // the fault was found. The text need only occur somewhere in the report: with no list at
      // all, three blocks are unlisted but only pdfvars is looked for.
      EXPECT_NE(report.find(c.fault), std::string::npos) << report;
    }
  }
}

}  // namespace

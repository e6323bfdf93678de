// A document converted at levels 2 and 3 at once, each job rendered by Ghostscript against the
// document as pdftoppm renders it. Needs SORVEX_CONVERT, the converter's path.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

struct LevelJob {
  int converted = -1;
  int checked = -1;
  std::string messages, check, text;
};

// Converts pdfOf(level) into psOf(level) at levels 2 and 3, render-checks both jobs and expects
// each step to pass; the result is indexed by level.
inline std::vector<LevelJob> ConvertAndCheckLevels(const std::function<std::string(int)>& pdfOf,
                                                   const std::function<std::string(int)>& psOf) {
  std::vector<LevelJob> jobs(4);
  std::vector<std::thread> runs;
  for (int level = 2; level <= 3; ++level)
    runs.emplace_back([&, level] {
      LevelJob& job = jobs[level];
      const std::string pdf = pdfOf(level), ps = psOf(level);
      job.converted =
          lark_testing::RunProcess({"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", SORVEX_CONVERT,
                                    "--level", std::to_string(level), pdf, ps},
                                   "", &job.messages);
      if (job.converted != 0) return;
      job.text = lark_testing::ReadFile(ps);
      job.checked = lark_testing::RunProcess(
          {"python3", LARK_SOURCE_DIR "/tools/render_check.py", pdf, ps}, "", &job.check);
    });
  for (std::thread& run : runs) run.join();
  for (int level = 2; level <= 3; ++level) {
    EXPECT_EQ(jobs[level].converted, 0) << "level " << level << ": " << jobs[level].messages;
    EXPECT_EQ(jobs[level].checked, 0) << "level " << level << ": " << jobs[level].check;
  }
  return jobs;
}

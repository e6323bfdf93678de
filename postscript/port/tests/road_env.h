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

// Converts pdfOf(level) into psOf(level) at levels 2 and 3, render-checks both jobs against the
// reference renderer ("pdftoppm" or "gs") and expects each step to pass; the result is indexed by
// level.
inline std::vector<LevelJob> ConvertAndCheckLevels(const std::function<std::string(int)>& pdfOf,
                                                   const std::function<std::string(int)>& psOf,
                                                   const std::string& reference = "pdftoppm") {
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
          {"python3", LARK_SOURCE_DIR "/tools/render_check.py", "--reference", reference, pdf, ps},
          "", &job.check);
    });
  for (std::thread& run : runs) run.join();
  for (int level = 2; level <= 3; ++level) {
    EXPECT_EQ(jobs[level].converted, 0) << "level " << level << ": " << jobs[level].messages;
    EXPECT_EQ(jobs[level].checked, 0) << "level " << level << ": " << jobs[level].check;
  }
  return jobs;
}

// The first tool a render check needs that is missing, or null.
inline const char* MissingRoadTool() {
  for (const char* tool : {"python3", "gs", "pdftoppm", "pdfinfo"})
    if (!lark_testing::HaveProgram(tool)) return tool;
  return nullptr;
}

// Writes the fixture script's document (python3 -c script <dir>/<stem>.pdf <testing folder>), then
// converts and checks it at levels 2 and 3 into <dir>/<stem><level>.ps.
inline std::vector<LevelJob> ConvertFixtureAtLevels(const char* script,
                                                    const lark_testing::TempDir& dir,
                                                    const std::string& stem,
                                                    const std::string& reference = "pdftoppm") {
  const std::string pdf = (dir / (stem + ".pdf")).string();
  std::string out;
  const int made = lark_testing::RunProcess(
      {"python3", "-c", script, pdf, LARK_SOURCE_DIR "/testing"}, "", &out);
  EXPECT_EQ(made, 0) << out;
  if (made != 0) return std::vector<LevelJob>(4);
  return ConvertAndCheckLevels(
      [&](int) { return pdf; },
      [&](int level) { return (dir / (stem + std::to_string(level) + ".ps")).string(); },
      reference);
}

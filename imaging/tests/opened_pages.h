// First pages of fixture documents opened for a test, released in reverse order of need (pages,
// then documents, then path names) when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/pd_doc.h"
#include "document/pd_page.h"
#include "support/core/tests/thread_env.h"
#include "support/files/as_files.h"

struct OpenedPages {
  // Opens the document at `file` and acquires its first page; null (with a failed expectation)
  // when either fails.
  PDPage Open(const std::string& file) {
    ASPathName path =
        ASFileSysCreatePathName(nullptr, ASAtomFromString("Cstring"), file.c_str(), nullptr);
    paths.push_back(path);
    PDDoc doc = nullptr;
    EXPECT_EQ(RaisedBy([&] { doc = PDDocOpen(path, nullptr, nullptr, nullptr, true); }), 0u);
    if (!doc) return nullptr;
    docs.push_back(doc);
    PDPage page = nullptr;
    EXPECT_EQ(RaisedBy([&] { page = PDDocAcquirePage(doc, 0); }), 0u);
    if (page) pages.push_back(page);
    return page;
  }

  void ReleaseAll() {
    for (PDPage page : pages) EXPECT_EQ(RaisedBy([&] { PDPageRelease(page); }), 0u);
    for (PDDoc doc : docs) EXPECT_EQ(RaisedBy([&] { PDDocClose(doc); }), 0u);
    for (ASPathName path : paths) ASFileSysReleasePathName(nullptr, path);
    pages.clear();
    docs.clear();
    paths.clear();
  }

  std::vector<ASPathName> paths;
  std::vector<PDDoc> docs;
  std::vector<PDPage> pages;
};

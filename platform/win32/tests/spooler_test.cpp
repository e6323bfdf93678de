/*
 * Tests the printer-queue calls against a registry folder and a spool folder that are new
 * temporary folders for each test. The fixture writes a registry file with two queues. The tests
 * then open a queue by name, size and read its information, send a raw job and read it back from
 * disk and from the job list, and check what refused calls report.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_spooler.h"
#include "test_support.h"

using namespace win32;
using lark_testing::ReadFile;
using lark_testing::TempDir;
using lark_testing::WriteFile;

namespace {

class SpoolerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Win32RegistrySetFolder(reg_.path().string());
    Win32SpoolerSetFolder(spool_.path().string());
    // The second queue name contains "/../", so it also serves the job test as a name that would
    // climb out of a folder if it were used as a path.
    WriteFile(reg_ / "HKLM.reg",
              "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Cutter One]\n"
              "\"Port\"=sz:USB001\n"
              "\"Printer Driver\"=sz:Tarvel TQ 200\n"
              "\"Attributes\"=dword:0x400\n"
              "[SYSTEM\\CurrentControlSet\\Control\\Print\\Printers\\Office/../Laser]\n"
              "\"Port\"=sz:LPT1:\n"
              "\"Printer Driver\"=sz:Generic\n");
  }
  TempDir reg_, spool_;
};

TEST_F(SpoolerTest, QueueInformationIsSizedThenRead) {
  HPRINTER p = nullptr;
  // The lower-case name must find the queue; the information read below still carries the
  // registered spelling.
  ASSERT_TRUE(OpenPrinterA("cutter one", &p, nullptr));
  DWORD needed = 0;
  // Cleared first, so that the error checked below can only come from the sizing call.
  SetLastError(0);
  EXPECT_FALSE(GetPrinterA(p, 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // More than the bare structure is needed, because the strings its pointers name lie in the same
  // buffer.
  ASSERT_GT(needed, sizeof(PRINTER_INFO_2A));
  std::vector<uint8_t> buf(needed);
  // One byte too few must fail; exactly the needed size must do.
  EXPECT_FALSE(GetPrinterA(p, 2, buf.data(), needed - 1, &needed));
  ASSERT_TRUE(GetPrinterA(p, 2, buf.data(), needed, &needed));
  auto* info = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  EXPECT_STREQ(info->pPrinterName, "Cutter One");
  EXPECT_STREQ(info->pPortName, "USB001");
  EXPECT_STREQ(info->pDriverName, "Tarvel TQ 200");
  EXPECT_EQ(info->Attributes, 0x400u);
  EXPECT_EQ(info->cJobs, 0u);
  EXPECT_FALSE(GetPrinterA(p, 1, buf.data(), needed, &needed));
  ClosePrinter(p);

  DWORD returned = 0;
  EXPECT_FALSE(EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, nullptr, 0, &needed, &returned));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // This may move the buffer, so the old info pointer is dead and is taken again below.
  buf.assign(needed, 0);
  ASSERT_TRUE(
      EnumPrintersA(PRINTER_ENUM_LOCAL, nullptr, 2, buf.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 2u);
  info = reinterpret_cast<PRINTER_INFO_2A*>(buf.data());
  EXPECT_STREQ(info[0].pPrinterName, "Cutter One");
  EXPECT_STREQ(info[1].pPrinterName, "Office/../Laser");
  EXPECT_STREQ(info[1].pDriverName, "Generic");
}

TEST_F(SpoolerTest, RawJobIsWrittenIntoTheQueueFolderAndListed) {
  HPRINTER p = nullptr;
  ASSERT_TRUE(OpenPrinterA("Office/../Laser", &p, nullptr));
  DOC_INFO_1A doc{"job.plt", nullptr, "RAW"};
  DWORD id = StartDocPrinterA(p, 1, &doc);
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(StartPagePrinter(p));
  DWORD written = 0;
  // Two writes of 3 and 6 bytes within one page: the data file must hold the nine bytes with
  // nothing between them, and the job must count one page.
  ASSERT_TRUE(WritePrinter(p, "IN;", 3, &written));
  EXPECT_EQ(written, 3u);
  ASSERT_TRUE(WritePrinter(p, "PU0,0;", 6, &written));
  ASSERT_TRUE(EndPagePrinter(p));
  ASSERT_TRUE(EndDocPrinter(p));

  // The queue name cannot steer the job out of the spool folder.
  std::string dir = Win32SpoolerQueueFolder("Office/../Laser");
  // Searching backwards from position 0 can match only at the start, so 0 means that the path
  // begins with the spool folder.
  EXPECT_EQ(dir.rfind(spool_.path().string(), 0), 0u);
  EXPECT_EQ(dir.find("/../"), std::string::npos);
  EXPECT_EQ(ReadFile(dir + "/" + std::to_string(id) + ".data"), "IN;PU0,0;");

  DWORD needed = 0, returned = 0;
  EXPECT_FALSE(EnumJobsA(p, 0, 10, 1, nullptr, 0, &needed, &returned));
  std::vector<uint8_t> buf(needed);
  ASSERT_TRUE(EnumJobsA(p, 0, 10, 1, buf.data(), needed, &needed, &returned));
  ASSERT_EQ(returned, 1u);
  auto* job = reinterpret_cast<JOB_INFO_1A*>(buf.data());
  EXPECT_EQ(job->JobId, id);
  EXPECT_STREQ(job->pDocument, "job.plt");
  EXPECT_STREQ(job->pDatatype, "RAW");
  EXPECT_EQ(job->TotalPages, 1u);
  EXPECT_EQ(job->Status, 0u);
  EXPECT_GE(job->Submitted.wYear, 2024);
  ClosePrinter(p);
}

TEST_F(SpoolerTest, FailuresSetTheLastError) {
  HPRINTER p = nullptr;
  EXPECT_FALSE(OpenPrinterA("No Such Queue", &p, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(OpenPrinterA("", &p, nullptr));

  ASSERT_TRUE(OpenPrinterA("Cutter One", &p, nullptr));
  DWORD written = 0;
  // The queue is open but no document has been started, which alone must make the write fail.
  EXPECT_FALSE(WritePrinter(p, "x", 1, &written));
  EXPECT_EQ(GetLastError(), ERROR_SPL_NO_STARTDOC);
  DOC_INFO_1A emf{"doc", nullptr, "NT EMF 1.008"};
  EXPECT_EQ(StartDocPrinterA(p, 1, &emf), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATATYPE);

  Win32SpoolerSetFolder("");
  DOC_INFO_1A raw{"doc", nullptr, "RAW"};
  EXPECT_EQ(StartDocPrinterA(p, 1, &raw), 0u);
  ClosePrinter(p);
}

}  // namespace

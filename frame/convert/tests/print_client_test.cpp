// The print client through whole conversions over a fake job that calls its callbacks: output and
// cancelling, the host's notices, page-size requests and page placement.
#include <cstring>
#include <string>
#include <vector>

#include "frame/convert/tests/convert_env.h"
#include "support/streams/as_stm_formatter.h"

namespace {

constexpr SorvexAPIVersion kV4E = 0x4E0078, kV3C = 0x3C0000, kV37 = 0x370000;

struct HostOutput {
  std::string bytes;
  std::vector<std::string> events;  // notices, with the bytes received before each
  int writes = 0;
  int shortAt = -1;  // this write takes one byte fewer
};

int32_t Take(const void* bytes, int32_t count, void* clientData) {
  auto* out = static_cast<HostOutput*>(clientData);
  const int32_t taken = out->writes++ == out->shortAt ? count - 1 : count;
  out->bytes.append(static_cast<const char*>(bytes), static_cast<size_t>(taken));
  return taken;
}

// Runs a job that opens its output over the client, hands it to body and closes it.
void SetJob(std::function<void(ASStm, PDPrintClient*)> body) {
  fake::Convert().job = [body](PDPrintClient* client) {
    ASStm stream = fake::OpenJobStream(client);
    body(stream, client);
    ASStmClose(stream);
  };
}

class PrintClientTest : public ConvertTest {
 protected:
  void SetUp() override {
    ConvertTest::SetUp();
    doc_.pages.resize(3);
  }
  ASErrorCode Run(SorvexConvertParams& params, const SorvexPrintProcs* procs = nullptr,
                  ASInt32 mediaWidth = 0, ASInt32 mediaHeight = 0) {
    ASErrorCode code = 0;
    EXPECT_EQ(ASCatchToCode([&] {
                code = ConvertRun(reinterpret_cast<PDDoc>(&doc_), Take, &params, procs, mediaWidth,
                                  mediaHeight, &out_);
              }),
              0u);
    return code;
  }
  // The placement of page index under params.
  std::string Placement(SorvexConvertParams& params, const SorvexPrintProcs* procs = nullptr,
                        ASInt32 index = 0) {
    SetJob([index](ASStm stream, PDPrintClient* client) {
      EXPECT_EQ(client->pagePlacement(stream, index, client), 1);
    });
    EXPECT_EQ(Run(params, procs), 0u);
    return std::exchange(out_.bytes, {});
  }

  fake::Doc doc_;
  HostOutput out_;
};

TEST_F(PrintClientTest, RefusedRecordWritesNothing) {
  SorvexConvertParams in = Defaults(0x460071);
  Defaults(kV3C);
  SetJob([](ASStm stream, PDPrintClient*) { ASStmPutString(stream, "job"); });
  EXPECT_EQ(Run(in), 0x40000003u);
  EXPECT_EQ(out_.writes, 0);
  EXPECT_EQ(fake::Convert().jobsRun, 0);
  EXPECT_EQ(fake::Convert().fontStatesMade, 0);
}

TEST_F(PrintClientTest, JobRunsWithItsFontStateAndGivesItsCode) {
  SorvexConvertParams in = Defaults(kV4E);
  in.a.profileOption = 7;
  // The job is not built: its failure comes back and everything is undone.
  EXPECT_EQ(Run(in), 0x40000001u);
  EXPECT_EQ(fake::Convert().profileOption, 7);
  EXPECT_EQ(fake::Convert().fontStatesMade, 1);
  EXPECT_EQ(fake::Convert().fontStatesFreed, 1);
  EXPECT_EQ(fake::Convert().colorResets, 1);

  SorvexConvertParams old = Defaults(kV37);
  SetJob([](ASStm stream, PDPrintClient* client) {
    EXPECT_EQ(fake::Convert().colorResets, 2);  // fresh colour settings before the job
    EXPECT_NE(client->fontState, nullptr);
    EXPECT_EQ(client->params->sheetWidth, 600u);
    EXPECT_EQ(client->params->sheetHeight, 800u);
    ASStmPutString(stream, "%!PS\n");
  });
  EXPECT_EQ(Run(old, nullptr, 600, 800), 0u);
  EXPECT_EQ(out_.bytes, "%!PS\n");
  EXPECT_EQ(fake::Convert().profileOption, 0);
  EXPECT_EQ(fake::Convert().fontStatesFreed, 2);

  // No memory for the font download state: the job does not run.
  fake::Convert().fontStateFails = true;
  const int jobs = fake::Convert().jobsRun;
  ASErrorCode code = ASCatchToCode(
      [&] { ConvertRun(reinterpret_cast<PDDoc>(&doc_), Take, &old, nullptr, 0, 0, &out_); });
  EXPECT_EQ(code, 0x40000002u);
  EXPECT_EQ(fake::Convert().jobsRun, jobs);
}

// The procedures record counts only when its size is exactly the version's.
TEST_F(PrintClientTest, PrintProcsReadOnlyAtTheirExactSize) {
  SorvexPrintProcs procs{};
  procs.jobStart = [](void*) {};
  struct Case {
    SorvexAPIVersion version;
    uint32_t size;
    bool read;
  } cases[] = {{kV4E, sizeof procs, true},      {kV4E, SORVEX_PRINT_PROCS_SIZE_SHORT, false},
               {kV3C, sizeof procs, true},      {kV37, SORVEX_PRINT_PROCS_SIZE_SHORT, true},
               {kV37, sizeof procs, false},     {0x13880000, SORVEX_PRINT_PROCS_SIZE_SHORT, true},
               {kV4E, sizeof procs + 4, false}, {kV4E, 0, false}};
  for (const Case& c : cases) {
    SorvexConvertParams in = Defaults(c.version);
    procs.size = c.size;
    bool installed = false;
    fake::Convert().job = [&](PDPrintClient* client) { installed = client->setupEnd != nullptr; };
    EXPECT_EQ(Run(in, &procs), 0u);
    EXPECT_EQ(installed, c.read) << std::hex << c.version << " " << std::dec << c.size;
  }
}

TEST_F(PrintClientTest, ShortWriteStopsTheJobAndKeepsWhatWasWritten) {
  SorvexConvertParams in = Defaults(kV4E);
  out_.shortAt = 1;
  int pagesWritten = 0;
  bool cancelledTold = false;
  SetJob([&](ASStm stream, PDPrintClient* client) {
    for (int page = 0; page < 5; ++page) {
      if (client->isCancelled(client)) {
        cancelledTold = client->cancelled(client) == 1;
        return;
      }
      ASStmPrintf(stream, "page %d\n", page);
      ASStmFlush(stream);
      ++pagesWritten;
    }
  });
  EXPECT_EQ(Run(in), 0u);
  EXPECT_EQ(pagesWritten, 2);
  EXPECT_TRUE(cancelledTold);
  EXPECT_EQ(out_.bytes, "page 0\npage 1");
}

TEST_F(PrintClientTest, HostCancelIsAskedUntilItAnswers) {
  SorvexConvertParams in = Defaults(kV4E);
  SorvexPrintProcs procs{};
  procs.size = sizeof procs;
  static int asked;
  asked = 0;
  procs.cancel = [](void*) { return ++asked == 2 ? 0x10000 : 0; };
  std::vector<int> answers;
  fake::Convert().job = [&](PDPrintClient* client) {
    for (int i = 0; i < 4; ++i) answers.push_back(client->isCancelled(client));
  };
  EXPECT_EQ(Run(in, &procs), 0u);
  EXPECT_EQ(answers, (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ(asked, 2);
}

// Each notice reaches the host after the job's output before it, and a newline.
TEST_F(PrintClientTest, NoticesFollowTheFlushedOutput) {
  static HostOutput* out;
  out = &out_;
  SorvexPrintProcs procs{};
  procs.size = sizeof procs;
  procs.jobStart = [](void*) { out->events.push_back("start after " + out->bytes); };
  procs.notice = [](void*) { out->events.push_back("end after " + out->bytes); };
  procs.notice5 = [](int32_t v, void*) { out->events.push_back("5:" + std::to_string(v)); };
  procs.notice6 = [](int32_t v, void*) { out->events.push_back("6:" + std::to_string(v)); };
  procs.query7 = [](int32_t v, void*) { return v == 3 ? 9 : 0; };
  procs.query8 = [](int64_t v, int32_t a, int32_t b, void*) {
    return static_cast<int32_t>(v + a + b);
  };
  SorvexConvertParams in = Defaults(kV4E);
  SetJob([](ASStm stream, PDPrintClient* client) {
    ASStmPutString(stream, "A");
    client->setupEnd(stream, client);
    client->pageSetupEnd(stream, 4, client);
    client->pageEnd(stream, 5, client);
    EXPECT_EQ(client->opiProc(3, stream, client->clientData), 1);
    EXPECT_EQ(client->opiProc(2, stream, client->clientData), 0);
    EXPECT_EQ(client->hostProc(int64_t{1} << 33, 2, 3, client->clientData), 5);
    ASStmPutString(stream, "B");
    client->jobEnd(stream, client);
  });
  EXPECT_EQ(Run(in, &procs), 0u);
  EXPECT_EQ(out_.events, (std::vector<std::string>{"start after A\n", "5:4", "6:5",
                                                   "end after A\n\n\n\n\nB\n"}));
  // Without the host's procedures only the job-end slot is there, and it does nothing.
  SetJob([](ASStm stream, PDPrintClient* client) {
    EXPECT_EQ(client->setupEnd, nullptr);
    EXPECT_EQ(client->pageSetupEnd, nullptr);
    EXPECT_EQ(client->opiProc, nullptr);
    client->jobEnd(stream, client);
  });
  out_ = {};
  EXPECT_EQ(Run(in), 0u);
  EXPECT_EQ(out_.bytes, "");
}

TEST_F(PrintClientTest, PageSizeRequestedWhenItChanges) {
  doc_.pages[2].rotate = 90;
  SorvexConvertParams in = Defaults(kV4E);
  SetJob([](ASStm stream, PDPrintClient* client) {
    for (int page = 0; page < 3; ++page) client->pageBegin(stream, page, 0, client);
  });
  EXPECT_EQ(Run(in), 0u);
  EXPECT_EQ(out_.bytes,
            "<</PageSize [612 792]>> setpagedevice\n<</PageSize [792 612]>> setpagedevice\n");
  // EPS output remembers the size but writes no request; switched off, nothing at all.
  out_ = {};
  in.a.eps = 1;
  EXPECT_EQ(Run(in), 0u);
  EXPECT_EQ(out_.bytes, "");
  in.a.eps = 0;
  in.a.pageSizeRequests = 0;
  EXPECT_EQ(Run(in), 0u);
  EXPECT_EQ(out_.bytes, "");
}

TEST_F(PrintClientTest, HostPageProceduresGetTheBoxes) {
  doc_.pages[1].rotate = 180;
  doc_.pages[1].userUnit = 2;
  doc_.pages[1].crop = {36 << 16, 756 << 16, 576 << 16, 36 << 16};
  static std::vector<float> seen;
  seen.clear();
  SorvexPrintProcs procs{};
  procs.size = sizeof procs;
  procs.pageSetup = [](int32_t index, int32_t rotation, const float media[4], const float crop[4],
                       void*) {
    seen.insert(seen.end(), {float(index), float(rotation), media[2], crop[0], crop[1]});
  };
  procs.pageBegin = [](int32_t index, int32_t, const float[4], const float[4], void*) {
    seen.push_back(float(100 + index));
  };
  SorvexConvertParams in = Defaults(kV4E);
  SetJob([](ASStm stream, PDPrintClient* client) {
    client->pageBegin(stream, 1, 0, client);
    EXPECT_EQ(client->pagePlacement(stream, 1, client), 1);
    // A page that cannot be read reports 0 and asks the host nothing.
    EXPECT_EQ(client->pagePlacement(stream, 9, client), 0);
    client->pageBegin(stream, 9, 0, client);
  });
  EXPECT_EQ(Run(in, &procs), 0u);
  EXPECT_EQ(seen, (std::vector<float>{1, 180, 1224, 72, 1512, 101}));
  EXPECT_EQ(out_.bytes, "\n\n");
}

// The default record: page size requests on, the placement flag and the box of use 1.
TEST_F(PrintClientTest, PlacementLineOfTheDefaultRecord) {
  SorvexConvertParams in = Defaults(kV4E);
  // q = 1; clipped starts at the record's flag (1); no clip rectangle; the page size switch gives
  // paper 0 by 0; placement flag set, so the box of use 1; rotation 0 gives 360. Reals in the
  // formatter's form.
  EXPECT_EQ(Placement(in),
            "0.0 0.0 0.0 0.0 0.0 0.0 612.0 792.0 0 360 true true 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
}

TEST_F(PrintClientTest, ScaleLineComesBeforeThePlacement) {
  SorvexConvertParams in = Defaults(kV4E);
  in.a.scalePercent = 50;
  EXPECT_EQ(Placement(in),
            "0.5 0.5 scale\n0.0 0.0 0.0 0.0 0.0 0.0 612.0 792.0 0 360 true true 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
  in.a.scalePercent = 100;
  EXPECT_EQ(Placement(in).find("scale"), std::string::npos);
  // Fitting to the sheet ignores the scale and marks the page clipped.
  in.a.scalePercent = 50;
  in.a.fitToSheet = 1;
  in.a.placementClipped = 0;
  EXPECT_EQ(Placement(in),
            "0.0 0.0 0.0 0.0 0.0 0.0 612.0 792.0 1 360 true true 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
}

TEST_F(PrintClientTest, ClipProcedureLeavingMinusOneUsesTheBoxOfUse1) {
  doc_.pages[0].crop = {36 << 16, 756 << 16, 576 << 16, 36 << 16};
  SorvexConvertParams in = Defaults(kV4E);
  in.a.placementClipped = 0;
  SorvexPrintProcs procs{};
  procs.size = sizeof procs;
  procs.clip = [](int32_t, float*, float*, float*, float*) {};
  EXPECT_EQ(Placement(in, &procs),
            "0.0 0.0 0.0 0.0 36.0 36.0 576.0 756.0 0 360 true false 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
  // Values of its own become the rectangle, and the page is clipped.
  procs.clip = [](int32_t, float* left, float* bottom, float* right, float* top) {
    *left = 10, *bottom = 20, *right = 300.5f, *top = 400;
  };
  EXPECT_EQ(Placement(in, &procs),
            "0.0 0.0 0.0 0.0 10.0 20.0 300.5 400.0 0 360 true true 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
  // An empty rectangle writes nothing.
  procs.clip = [](int32_t, float* left, float* bottom, float* right, float* top) {
    *left = 300, *bottom = 20, *right = 10, *top = 400;
  };
  EXPECT_EQ(Placement(in, &procs), "");
}

TEST_F(PrintClientTest, PlacementWithoutPageSizeRequests) {
  doc_.pages[0].rotate = 270;
  SorvexConvertParams in = Defaults(kV4E);
  in.a.pageSizeRequests = 0;
  in.a.scalePercent = 200;
  // The paper is the media size of the call, divided by the scale.
  SetJob([](ASStm stream, PDPrintClient* client) { client->pagePlacement(stream, 0, client); });
  EXPECT_EQ(Run(in, nullptr, 600, 800), 0u);
  EXPECT_EQ(out_.bytes,
            "2.0 2.0 scale\n0.0 0.0 300.0 400.0 0.0 0.0 612.0 792.0 0 90 true true 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
  // Without one, the page's media box, sideways for 90 and 270.
  out_ = {};
  EXPECT_EQ(Run(in), 0u);
  EXPECT_EQ(out_.bytes,
            "2.0 2.0 scale\n0.0 0.0 396.0 306.0 0.0 0.0 612.0 792.0 0 90 true true 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
}

TEST_F(PrintClientTest, EPSPagesAreTurnedByThePlacementAlone) {
  doc_.pages[0].rotate = 90;
  doc_.pages[0].crop = {10 << 16, 700 << 16, 600 << 16, 20 << 16};
  SorvexConvertParams in = Defaults(kV4E);
  in.a.eps = 1;
  in.a.emitPageMatrix = 1;
  in.a.placementClipped = 0;
  // A page matrix as well would turn the page twice. The box is turned about its lower left
  // corner, where the header's bounding box keeps it.
  EXPECT_EQ(Placement(in),
            "10.0 20.0 0.0 0.0 10.0 20.0 600.0 700.0 0 270 true false 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
  // The box itself, not the media box, even where a sheet of the page's size would be placed.
  in.a.placementUseBox = 0;
  EXPECT_EQ(Placement(in),
            "10.0 20.0 0.0 0.0 10.0 20.0 600.0 700.0 0 270 false false 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
  in.a.placementUseBox = 1;
  // Without page-size requests (a level-1 job) it still gets no sheet to be turned onto.
  in.a.pageSizeRequests = 0;
  SetJob([](ASStm stream, PDPrintClient* client) { client->pagePlacement(stream, 0, client); });
  EXPECT_EQ(Run(in, nullptr, 612, 792), 0u);
  EXPECT_EQ(std::exchange(out_.bytes, {}),
            "10.0 20.0 0.0 0.0 10.0 20.0 600.0 700.0 0 270 true false 1 "
            "PDF begin PDFVars begin PWPASR end end\n");
  // Boxes at the ends of the fixed range and a huge user unit saturate instead of wrapping.
  doc_.pages[0].userUnit = 1e30f;
  doc_.pages[0].crop = {0x7FFF0000, 0x7FFF0000, 0x7FFF0000, -0x7FFF0000};
  in.a.pageSizeRequests = 1;
  in.a.eps = 0;
  SetJob([](ASStm stream, PDPrintClient* client) { client->pageBegin(stream, 0, 0, client); });
  EXPECT_EQ(Run(in), 0u);
}

}  // namespace

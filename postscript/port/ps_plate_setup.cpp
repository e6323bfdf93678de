// Host separation plates: each plate's start of page and default screen, the plate list made
// ready for a page body, and the plate streams of a job page.
#include "postscript/port/ps_plate_setup.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "document/pd_page_label.h"
#include "postscript/job/pd_print_controller.h"
#include "postscript/port/ps_emit_routines.h"
#include "postscript/port/ps_port_interfaces.h"
#include "postscript/port/ps_print_gstate.h"
#include "postscript/port/ps_print_port.h"
#include "support/core/as_errors.h"
#include "support/streams/as_stm_formatter.h"
#include "support/streams/as_stm_proc.h"

namespace {

// A DSC comment value is written as it stands unless a byte of it could end the comment line or
// is not text.
void PutPlateColorComment(ASStm stm, const char* name) {
  ASStmPutString(stm, "%%PlateColor: ");
  const size_t length = std::strlen(name);
  // An empty name passes as plain and leaves the key without a value. One byte outside 0x20 to
  // 0x7E, such as a tab (0x09), sends the whole name through ASStmPutDSCText.
  bool plain = true;
  for (size_t i = 0; i < length && plain; ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    plain = byte >= 0x20 && byte <= 0x7E;
  }
  if (plain)
    ASStmPutBytes(stm, name, static_cast<uint32_t>(length));
  else
    ASStmPutDSCText(stm, name, static_cast<uint32_t>(length));
  ASStmPutNewline(stm);
}

}  // namespace

void PSWritePlateSetup(const PSPlateList* plates, ASStm main, PDDoc doc, ASInt32 pageNumber) {
  if (!plates) return;
  // When main is the fan-out buffer, this flush hands its pending bytes to the plates first;
  // otherwise they would land in each plate's stream after the setup written directly below.
  if (main && ASStmFlush(main) != 0) ASRaise(kASErrStmWrite);
  char label[32] = "";
  if (doc) PDDocGetPageLabelText(doc, pageNumber, label, static_cast<ASInt32>(sizeof label));
  // The label stays empty without a document. The forced last zero keeps it a terminated string
  // for %S even if the text fills all 32 bytes.
  label[sizeof label - 1] = 0;
  for (int32_t i = 0; i < plates->count; ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (!PSPlatePrints(plate)) continue;
    ASStm stm = plate.stream;
    const char* name = ASAtomGetString(plate.colorant);
    if (!name) name = "";
    PutPlateColorComment(stm, name);
    ASStmPrintf(stm, "PDF begin [/Label %S /PlateColor %S /PAGELABEL PDFMark5 end\n", label, name);
    // A colorant that is no plain PostScript name goes as a string made a name, so that neither
    // a blank nor a line end in it splits the list or runs as PostScript.
    ASStmPutString(stm, "LARK6_SEP_DICT begin\n ");
    // The selected plate comes first, then the bracketed list of printing plates, itself included.
    // With Cyan and Black printing, Black's stream names Black, then Cyan and Black in the
    // brackets.
    ASStmPutPSNameAtom(stm, plate.colorant, false, false);
    ASStmPutString(stm, "[ ");
    // The plates that print this page: one without a stream has no page of its own.
    for (int32_t j = 0; j < plates->count; ++j)
      if (PSPlatePrints(plates->entries[j]))
        ASStmPutPSNameAtom(stm, plates->entries[j].colorant, false, false);
    ASStmPutString(stm, " ] SetPlate\nend\n");
  }
}

void WritePlateSetup(const PSPlateList* plates, PDPSPrintPortImpl* port, ASInt32 pageNumber) {
  if (!port) return;
  PSWritePlateSetup(plates, port->stream, port->job ? port->job->doc : nullptr, pageNumber);
}

void PreparePlates(PSPlateList* plates) {
  if (!plates) return;
  bool converted = false;
  for (int32_t i = 0; i < plates->count; ++i) {
    PSPlateEntry& plate = plates->entries[i];
    // The change stays in the list, and PSBeginPlatePage opens streams by status, so a plate
    // turned off here gets no stream on later pages either. Call this after the streams are open.
    if (plate.status == kPSPlatePrinted && !plate.stream) plate.status = kPSPlateNotPrinted;
    converted = converted || plate.status == kPSPlateConverted;
  }
  // The flag can be cleared here but is not set: a list with a converted plate keeps the value it
  // came with.
  if (!converted) plates->anyConverted = 0;
}

void WritePlateHalftones(PDPSPrintPortImpl* port, PSPlateList* plates) {
  if (!port || !plates) return;
  // Pending main bytes must reach the plates before the screens do, for the same reason as in
  // PSWritePlateSetup.
  if (port->stream && ASStmFlush(port->stream) != 0) ASRaise(kASErrStmWrite);
  for (int32_t i = 0; i < plates->count; ++i) {
    const PSPlateEntry& plate = plates->entries[i];
    if (!PSPlatePrints(plate)) continue;
    ASStm stm = plate.stream;
    // A value of -1 in either field is enough to keep the printer's own screen; the plate then
    // gets a comment and no operator.
    if (plate.frequency == -1 || plate.angle == -1) {
      port->printf(stm, "%% Plate %d using built-in halftone\n", i);
      continue;
    }
    port->printf(stm, "%% Plate %d Default Halftone\n", i);
    const double frequency = plate.frequency, angle = plate.angle;
    // Level 1 has no sethalftone, so frequency, angle and spot procedure go on the stack for
    // setscreen. Higher levels get a type 1 halftone dictionary whose four entries match "4 dict".
    if (port->level <= 1) {
      port->printf(stm, "%F %F /Round /Function findRes setscreen\n", frequency, angle);
    } else {
      port->printf(stm, "4 dict dup begin\n");
      port->printf(stm, "/%a %d def ", ASAtomFromString("HalftoneType"), 1);
      port->printf(stm, "/%a %F def ", ASAtomFromString("Frequency"), frequency);
      port->printf(stm, "/%a %F def ", ASAtomFromString("Angle"), angle);
      port->printf(stm, "/%a /Round /Function findRes def ", ASAtomFromString("SpotFunction"));
      port->printf(stm, "end sethalftone\n");
    }
  }
}

// ---- Plate streams in the job ----

namespace {

// The job's plates with what they own: the list, its entries, and per plate the bytes its
// temporary stream gathered this page.
struct JobPlates {
  PSPlateList list{};
  // The list's entries pointer aims into this vector, so it must not grow once PSNewJobPlates has
  // returned.
  std::vector<PSPlateEntry> entries;
  // Runs parallel to entries: pages[i] collects what entries[i].stream writes. An open stream
  // keeps its string's address, so this vector must not be resized while a page is being written.
  std::vector<std::string> pages;
  ASStm output = nullptr;  // the real output while a page is written
  // Stands in as the controller's stream during a page and is null between pages.
  ASStm fanOut = nullptr;
};

// Valid just for lists made by PSNewJobPlates; any other list has no JobPlates around it, and the
// cast would reach foreign memory.
JobPlates* Owner(PSPlateList* plates) {
  // The list is the first member of its owner.
  return reinterpret_cast<JobPlates*>(plates);
}

// The index becomes the plate's kind, and the separation code relies on this order: kind 3 is
// treated as black, and kind picks the byte among a pixel's four process grays, so Yellow (2)
// reads the third.
constexpr const char* kProcessNames[4] = {"Cyan", "Magenta", "Yellow", "Black"};

void AppendTo(const uint8_t* bytes, int32_t count, void* text) {
  static_cast<std::string*>(text)->append(reinterpret_cast<const char*>(bytes),
                                          static_cast<size_t>(count));
}

// Each flush of the main buffer goes to every printed plate.
void FanOut(const uint8_t* bytes, int32_t count, void* owner) {
  JobPlates* job = static_cast<JobPlates*>(owner);
  for (PSPlateEntry& plate : job->entries)
    if (PSPlatePrints(plate)) ASStmPutBytes(plate.stream, bytes, static_cast<uint32_t>(count));
}

void CloseStreams(JobPlates* job) {
  if (job->fanOut) {
    // The fan-out goes first, while the plate streams it writes to are still open. Its field is
    // cleared before the close, so a later call cannot close it twice.
    ASStm fan = job->fanOut;
    job->fanOut = nullptr;
    ASStmClose(fan);
  }
  for (PSPlateEntry& plate : job->entries) {
    if (plate.stream) ASStmClose(plate.stream);
    plate.stream = nullptr;
  }
}

}  // namespace

// Names are matched exactly, case and blanks included, and empty ones are skipped: "Cyan,,Gold"
// gives two plates, Cyan with kind 0 and Gold with kind -1.
PSPlateList* PSNewJobPlates(const char* names) {
  if (!names || !*names) return nullptr;
  auto job = std::make_unique<JobPlates>();
  std::string rest = names;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    const std::string name = rest.substr(0, comma);
    // npos + 1 wraps to 0, so without this test the last name would be read again until the list
    // was full.
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    if (name.empty()) continue;
    // Names beyond the limit are dropped silently; the per-plate decision arrays elsewhere are
    // sized by the same constant.
    if (job->entries.size() == static_cast<size_t>(kPSMaxPlates)) break;
    PSPlateEntry plate{ASAtomFromString(name.c_str()), -1, kPSPlatePrinted, nullptr};
    for (int8_t k = 0; k < 4; ++k)
      if (name == kProcessNames[k]) plate.kind = k;
    job->entries.push_back(plate);
  }
  if (job->entries.empty()) return nullptr;
  // Sizes and pointers are taken after the loop because push_back may move the entries.
  job->pages.resize(job->entries.size());
  job->list.count = static_cast<int32_t>(job->entries.size());
  job->list.entries = job->entries.data();
  // Ownership passes to the caller as a pointer to the inner list, so it must be freed with
  // PSFreeJobPlates and not with delete.
  return &job.release()->list;
}

void PSFreeJobPlates(PSPlateList* plates) {
  if (!plates) return;
  JobPlates* job = Owner(plates);
  CloseStreams(job);
  delete job;
}

PSPlateList* PSJobPlates(_t_PDPrintController* controller) {
  if (!controller || controller->port.port.Empty()) return nullptr;
  PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get());
  return port ? port->plates : nullptr;
}

void PSJobAttachPlates(_t_PDPrintController* controller) {
  if (!controller || controller->port.port.Empty() || !controller->client ||
      !controller->client->params)
    return;
  const ASAtom list = controller->client->params->portOptionAtom;
  if (list == 0 || list == ASAtomNull) return;
  PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get());
  // A list already on the port is kept, so a second call neither replaces nor leaks it.
  if (port && !port->plates) port->plates = PSNewJobPlates(ASAtomGetString(list));
}

void PSJobReleasePlates(_t_PDPrintController* controller) {
  if (!controller || controller->port.port.Empty()) return;
  PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get());
  if (!port || !port->plates) return;
  PSPlateList* plates = port->plates;
  // Detached before it is freed, so the port does not point at a dead list.
  port->plates = nullptr;
  PSFreeJobPlates(plates);
}

// Counts by status and not by stream, so it can be asked before a page's streams are open. Four
// printed plates and one converted give 4; a list with none printed gives 0.
int32_t PSPlatePagesPerPage(const PSPlateList* plates) {
  if (!plates) return 1;
  int32_t printed = 0;
  for (int32_t i = 0; i < plates->count; ++i)
    if (plates->entries[i].status == kPSPlatePrinted) ++printed;
  return printed;
}

bool PSBeginPlatePage(_t_PDPrintController* controller, PSPlateList* plates) {
  if (!controller || !plates) return false;
  JobPlates* job = Owner(plates);
  CloseStreams(job);
  // A failed flush raises here, before the swap below, so the controller still holds its real
  // output.
  if (controller->stream && ASStmFlush(controller->stream) != 0) ASRaise(kASErrStmWrite);
  for (size_t i = 0; i < job->entries.size(); ++i) {
    job->pages[i].clear();
    if (job->entries[i].status == kPSPlatePrinted)
      job->entries[i].stream = ASStmOpenOnWriteProc(AppendTo, nullptr, &job->pages[i]);
  }
  job->fanOut = ASStmOpenOnWriteProc(FanOut, nullptr, job);
  // Saved before the controller's stream is replaced, as PSEndPlatePage restores it from here.
  job->output = controller->stream;
  controller->stream = job->fanOut;
  return true;
}

void PSEndPlatePage(_t_PDPrintController* controller, PSPlateList* plates, bool append) {
  if (!controller || !plates) return;
  JobPlates* job = Owner(plates);
  ASStm output = job->output;
  // Failures are held back until the real output is restored and the streams are closed, then
  // raised again.
  const ASErrorCode code = ASCatchToCode([&] {
    if (job->fanOut && ASStmFlush(job->fanOut) != 0) ASRaise(kASErrStmWrite);
    // The fan-out must be flushed before the plates: its flush puts bytes into their streams, and
    // theirs moves those bytes on into pages.
    for (PSPlateEntry& plate : job->entries)
      if (plate.stream && ASStmFlush(plate.stream) != 0) ASRaise(kASErrStmWrite);
  });
  controller->stream = output;
  // The port's stream follows the controller's; it must not keep the buffer about to close.
  if (!controller->port.port.Empty())
    if (PDPSPrintPortImpl* port = PSPortOfContainer(controller->port.port.Get()))
      if (port->stream == job->fanOut) port->stream = output;
  job->output = nullptr;
  CloseStreams(job);
  if (code) ASRaise(code);
  // Without append the page's bytes are not output; they stay in pages until the next
  // PSBeginPlatePage clears them.
  if (!append || !output) return;
  for (const std::string& page : job->pages)
    if (!page.empty()) ASStmPutBytes(output, page.data(), static_cast<uint32_t>(page.size()));
  // Swapping with an empty string gives the memory back, where clear() would usually keep the
  // capacity.
  for (std::string& page : job->pages) std::string().swap(page);
}

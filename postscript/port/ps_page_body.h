// The page body: a page drawn straight into the print port, or through the flattener (one
// flattening port, or tile by tile with tile comments) when it has transparency or overprint to
// simulate; the flattener settings and their comment line; the progress object the flattener
// reports to.
#pragma once

#include <mutex>
#include <string>

#include "document/pd_page.h"
#include "document/pd_spots.h"
#include "frame/binder/tessel_client.h"
#include "frame/grafon_client/grafon_objects.h"
#include "optional-content/pd_oc_context.h"
#include "postscript/job/pd_print_client.h"
#include "postscript/job/pd_print_params.h"
#include "support/core/as_fixed.h"
#include "support/streams/as_stm_record.h"

struct CPDResTree;
struct PDDrawRec;
class _t_PDPrintController;

// "Implementation limit exceeded": the flattener could not replay a page into the print port.
constexpr ASErrorCode kPSErrFlattenerLimit = 0x2003005C;

// The complexity handed to the flattener settings for a level of 0 to 100.
struct PSFlattenerComplexity {
  intptr_t value;
  bool use;
};
PSFlattenerComplexity PSFlattenerComplexityOf(float level);

// The flattener settings of the record at the level; an empty holder when none could be made.
GrafonFlatSettingsRef PSNewFlattenerSettings(const PSFlattenerParams& record, float level);

// The "%QRVFlattenerSettings" line written before a page flattened through one port; overprint:
// the page is flattened to simulate overprint.
std::string PSFlattenerSettingsComment(const PSFlattenerParams& record, ASInt32 level,
                                       bool overprint);

// The flattener's progress: stop (1) when the client's isCancelled answers non-zero, else what
// its progress procedure answers.
class PrintProgress : public Tessel_NT_MT::TesselClientProgress {
 public:
  explicit PrintProgress(PDPrintClient* client) : client_(client) {}
  bool Update(float fraction, int32_t value1, int32_t value2) override;

 private:
  PDPrintClient* client_;
};

// The process-wide lock around flattening, made on first use.
std::mutex& PSFlattenerLock();

// What the page body asks of the page and the drawing layer; tests give fakes.
struct PSPageBodyHooks {
  bool (*hasTransparency)(PDPage page, ASUns32 options);
  bool (*hasOverprint)(PDPage page, ASUns32 options);
  void (*spots)(PDPage page, ASUns32 options, PDSpotList* out);
  void (*pageBox)(PDPage page, ASFixedRect* box);
  PDOCContext (*ocContext)(_t_PDPrintController* controller);
  void (*drawPage)(PDPage page, ASStm stream, PDDrawRec* record, PDPrintClient* job,
                   const CTesselContainerRef& target, PDOCContext ocContext, bool overprintPreview,
                   const ASRealMatrix* callerMatrix);
};
// Null restores the built-in hooks.
void PSSetPageBodyHooks(const PSPageBodyHooks* hooks);

// The page's marking operators through the controller's print port. pageFlags (may be null)
// keeps the page's process-plate bits. Raises the code a port slot kept, 0x2003005C when the
// flattener cannot replay, or what drawing raised.
void PSEmitPageBody(PDPage page, ASStm stream, PDDrawRec* record, CPDResTree* tree,
                    PDPrintClient* client, ASUns32* pageFlags, _t_PDPrintController* controller,
                    const ASRealMatrix* callerMatrix);

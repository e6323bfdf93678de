// The form XObject resource: its matrix, normalised bounding box, transparency group flag, OPI
// information and the content parser of its stream.
#pragma once

#include "frame/binder/tessel_holders.h"
#include "imaging/content/ip_parser.h"
#include "imaging/ie_resource.h"
#include "imaging/resources/ie_colorspace.h"  // kIEErrNumberRange
#include "imaging/resources/ie_opi.h"
#include "support/files/as_file_classes.h"

struct _t_PDPage;

constexpr ASErrorCode kIEErrOperandType = 0x20070002;  // "Wrong operand type."

class Form : public CachedRes {
 public:
  Form(const CacheKey& key, const float* formMatrix, const float* formBBox, bool group,
       const Resource<OPI>& formOPI, const SmartPointer<IPParser>& formParser,
       const CTesselContainerRef& grafonOPI);
  ~Form() override;

  static Form* Of(const Resource<Form>& handle) { return static_cast<Form*>(handle.get()); }

  float matrix[6];
  float bbox[4];  // left, bottom, right, top
  ASUns8 transparencyGroup;
  Resource<OPI> opi;
  SmartPointer<IPParser> parser;
  CTesselContainerRef opiObject;
  _t_PDPage* referencedPage = nullptr;  // set when a reference XObject draws its target page
  // While the target page draws: the form's own content, which comes back when the reference
  // mode turns 0.
  SmartPointer<IPParser> ownParser;
  // A target that could not be used under this reference mode (0 none) is not looked for again
  // under it; refFailedStatus is the opener's status then.
  ASInt32 refFailedMode = 0;
  ASInt32 refFailedStatus = 0;
  bool idle = false;  // among the thread's idle forms
};

// A page draws thousands of forms, each once, and the resource cache keeps them until the page is
// done: after a machine drew the form, it joins the thread's idle forms, whose least recently
// drawn go past kIEIdleFormBytes (counting their compiled content, parsers and records): a form
// only the cache holds leaves it, another gives its compiled content back, to be built or parsed
// again should it be drawn again. The one drawn last stays, as does content that names XObjects,
// shows text or holds inline images.
constexpr size_t kIEIdleFormBytes = size_t{128} << 10;
void IEFormIdle(Form& form);
// Tests set another budget; the one it replaces.
size_t IEFormSetIdleBudget(size_t bytes);
// The form is drawn again, or goes: it leaves the idle forms.
void IEFormBusy(Form& form);
// Forgets the idle forms, keeping their content (the resource cache's end).
void IEFormIdleEnd();

// FormType other than 1 raises 0x20070030; a singular Matrix 0x20070014; a BBox or Matrix that
// is not an array of numbers of its length 0x20070002.
void FormBuild(const CacheKey& key, Resource<Form>& out);

// The toolkit's table of namespaces as plain packets see it: its own entries, those the
// packets read without it brought (registered with it when it starts), and the prefixes it
// writes.
#include <algorithm>
#include <mutex>

#include "document/pd_metadata_private.h"
#include "document/pd_xmp_packet_private.h"
#include "images/xmp_toolkit/xmp_toolkit.h"

namespace pdxmp {

namespace {

// The toolkit's own table of namespaces (URI, prefix).
const char* const kStandardNamespaces[][2] = {
    {"http://ns.adobe.com/aes/cart/", "AEScart"},
    {"http://ns.adobe.com/DICOM/", "DICOM"},
    {"http://iptc.org/std/Iptc4xmpCore/1.0/xmlns/", "Iptc4xmpCore"},
    {"http://iptc.org/std/Iptc4xmpExt/2008-02-29/", "Iptc4xmpExt"},
    {"http://ns.adobe.com/album/1.0/", "album"},
    {"http://ns.adobe.com/asf/1.0/", "asf"},
    {"http://ns.adobe.com/exif/1.0/aux/", "aux"},
    {"http://ns.adobe.com/bwf/bext/1.0/", "bext"},
    {"http://ns.adobe.com/StockPhoto/1.0/", "bmsp"},
    {"http://ns.adobe.com/creatorAtom/1.0/", "creatorAtom"},
    {"http://ns.adobe.com/camera-raw-settings/1.0/", "crs"},
    {"http://purl.org/dc/elements/1.1/", "dc"},
    {"http://ns.adobe.com/exif/1.0/", "exif"},
    {"http://cipa.jp/exif/1.0/", "exifEX"},
    {"http://ns.adobe.com/iX/1.0/", "iX"},
    {"http://ns.adobe.com/ixml/1.0/", "iXML"},
    {"http://ns.adobe.com/jp2k/1.0/", "jp2k"},
    {"http://ns.adobe.com/jpeg/1.0/", "jpeg"},
    {"http://ns.adobe.com/pdf/1.3/", "pdf"},
    {"http://www.aiim.org/pdfa/ns/extension/", "pdfaExtension"},
    {"http://www.aiim.org/pdfa/ns/field#", "pdfaField"},
    {"http://www.aiim.org/pdfa/ns/property#", "pdfaProperty"},
    {"http://www.aiim.org/pdfa/ns/schema#", "pdfaSchema"},
    {"http://www.aiim.org/pdfa/ns/type#", "pdfaType"},
    {"http://www.aiim.org/pdfa/ns/id/", "pdfaid"},
    {"http://ns.adobe.com/pdfx/1.3/", "pdfx"},
    {"http://www.npes.org/pdfx/ns/id/", "pdfxid"},
    {"http://ns.adobe.com/photoshop/1.0/", "photoshop"},
    {"http://ns.useplus.org/ldf/xmp/1.0/", "plus"},
    {"http://ns.adobe.com/png/1.0/", "png"},
    {"http://www.w3.org/1999/02/22-rdf-syntax-ns#", "rdf"},
    {"http://ns.adobe.com/riff/info/", "riffinfo"},
    {"http://ns.adobe.com/xap/1.0/sType/Dimensions#", "stDim"},
    {"http://ns.adobe.com/xap/1.0/sType/ResourceEvent#", "stEvt"},
    {"http://ns.adobe.com/xap/1.0/sType/Font#", "stFnt"},
    {"http://ns.adobe.com/xap/1.0/sType/Job#", "stJob"},
    {"http://ns.adobe.com/xap/1.0/sType/ManifestItem#", "stMfs"},
    {"http://ns.adobe.com/xap/1.0/sType/ResourceRef#", "stRef"},
    {"http://ns.adobe.com/xap/1.0/sType/Version#", "stVer"},
    {"http://ns.adobe.com/tiff/1.0/", "tiff"},
    {"http://ns.adobe.com/xmp/wav/1.0/", "wav"},
    {"adobe:ns:meta/", "x"},
    {"http://www.w3.org/XML/1998/namespace", "xml"},
    {"http://ns.adobe.com/xap/1.0/", "xmp"},
    {"http://ns.adobe.com/xap/1.0/bj/", "xmpBJ"},
    {"http://ns.adobe.com/xmp/1.0/DynamicMedia/", "xmpDM"},
    {"http://ns.adobe.com/xap/1.0/g/", "xmpG"},
    {"http://ns.adobe.com/xap/1.0/g/img/", "xmpGImg"},
    {"http://ns.adobe.com/xap/1.0/mm/", "xmpMM"},
    {"http://ns.adobe.com/xmp/note/", "xmpNote"},
    {"http://ns.adobe.com/xap/1.0/rights/", "xmpRights"},
    {"http://ns.adobe.com/xmp/1.0/Script/", "xmpScript"},
    {"http://ns.adobe.com/xap/1.0/t/", "xmpT"},
    {"http://ns.adobe.com/xap/1.0/t/pg/", "xmpTPg"},
    {"http://ns.adobe.com/xmp/Identifier/qual/1.0/", "xmpidq"},
};

// Namespaces plain packets brought since the toolkit last stopped (which empties its table), in
// the order the toolkit would have registered them.
struct Noted {
  // Guards both fields below. Refresh expects the caller to hold it already and must not take it
  // itself, since a std::mutex cannot be locked twice by one thread.
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> namespaces;
  // The stop count for which the list holds. It starts at 0, so nothing is cleared until a first
  // stop has been counted.
  uint32_t stops = 0;
  // Under the lock.
  void Refresh() {
    // Only a difference matters, not its size: with stops at 1 and a count of 3, the list is
    // emptied once and stops becomes 3. Further calls keep what is noted until the count changes
    // again.
    const uint32_t now = PDMetadataToolkitStops();
    if (now == stops) return;
    namespaces.clear();
    stops = now;
  }
};
Noted& TheNoted() {
  // Never deleted, so it can still be used while other statics are destroyed at exit. The language
  // makes the first call's initialization safe across threads.
  static Noted* noted = new Noted;  // lives for the process
  return *noted;
}

}  // namespace

// The first prefix of a URI wins: adding the "dc" URI again under "foo" returns true and leaves
// "dc" in place. A new URI asking for the taken prefix "dc" returns false and changes nothing.
bool PlainRegistry::Add(const std::string& uri, const std::string& prefix) {
  // Must come before the insert below, or a known URI would fail on its own prefix, or reserve a
  // second one that it never uses.
  if (prefixOf.count(uri)) return true;
  if (!prefixes.insert(prefix).second) return false;  // the toolkit would make up a prefix
  prefixOf[uri] = prefix;
  return true;
}

// The result refers into the registry, or to a shared empty string for an unknown URI, so it must
// not outlive the registry passed in.
const std::string& PlainPrefixOf(const PlainRegistry& registry, const std::string& uri) {
  static const std::string none;
  const auto found = registry.prefixOf.find(uri);
  return found == registry.prefixOf.end() ? none : found->second;
}

// Builds a fresh registry in order of precedence: the standard table, then the noted namespaces,
// then `extra`. Results of Add are ignored, so a later entry whose prefix is taken is simply left
// out.
PlainRegistry CurrentPlainRegistry(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  PlainRegistry registry;
  for (const auto& entry : kStandardNamespaces) registry.Add(entry[0], entry[1]);
  {
    Noted& noted = TheNoted();
    std::lock_guard<std::mutex> hold(noted.lock);
    // Needed before the list is read, or namespaces noted before a stop would still count.
    noted.Refresh();
    for (const auto& [uri, prefix] : noted.namespaces) registry.Add(uri, prefix);
  }
  for (const auto& [uri, prefix] : extra) registry.Add(uri, prefix);
  return registry;
}

std::vector<std::pair<std::string, std::string>> StandardXMPNamespaces() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : kStandardNamespaces) out.emplace_back(entry[0], entry[1]);
  return out;
}

// Keeps the order in which pairs first arrive, which decides who gets a contested prefix later.
// Whole pairs are compared, so one URI under two prefixes is stored twice, and PlainRegistry::Add
// then settles on the earlier.
void NotePlainNamespaces(const PDPlainXMP& xmp) {
  Noted& noted = TheNoted();
  std::lock_guard<std::mutex> hold(noted.lock);
  noted.Refresh();
  for (const auto& entry : xmp.registered)
    if (std::find(noted.namespaces.begin(), noted.namespaces.end(), entry) ==
        noted.namespaces.end())
      noted.namespaces.push_back(entry);
}

}  // namespace pdxmp

using namespace pdxmp;

// Starts the toolkit first, then replays the noted pairs into its table in their order, so that it
// knows the prefixes plain reading has already used.
void PDDocStartXMPToolkit() {
  PDMetadataToolkitStart();
  std::vector<std::pair<std::string, std::string>> namespaces;
  {
    Noted& noted = TheNoted();
    std::lock_guard<std::mutex> hold(noted.lock);
    noted.Refresh();
    // Copied so that the registrations below run without holding the lock.
    namespaces = noted.namespaces;
  }
  // The toolkit answers a failure for a namespace it holds under another prefix already, which
  // changes nothing.
  for (const auto& entry : namespaces)
    ASCatchToCode([&] {
      // Wrapped for each pair inside the loop, so a failure caught for one does not keep the later
      // ones from being registered.
      Guard(kPDMetadataErrInternal, [&] {
        PDXMP::RegisterNamespace(entry.first.c_str(), entry.second.c_str(), nullptr);
      });
    });
}

// PDF date text of a broken-down time, and back.
#include "document/date/pd_date.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/core/as_errors.h"

char* PDDate_Format(const ASTimeRec* date, char* buffer, ASInt32 bufferLength) {
  if (!date || !buffer || bufferLength <= 0) return buffer;
  // Out-of-range fields can make the text longer than the usual 23 bytes.
  char text[96];
  int n = std::snprintf(text, sizeof text, "D:%04d%02d%02d%02d%02d%02d", date->year, date->month,
                        date->date, date->hour, date->minute, date->second);
  if (n < 0) n = 0;
  const int offset = date->gmtOffset;
  if (offset == 0) {
    std::snprintf(text + n, sizeof text - n, "Z");
  } else if (offset >= -47) {
    const int minutes = std::abs(offset) * 30;
    std::snprintf(text + n, sizeof text - n, "%c%02d'%02d'", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
  }
  std::strncpy(buffer, text, static_cast<size_t>(bufferLength - 1));
  buffer[bufferLength - 1] = '\0';
  return buffer;
}

ASBool PDDate_Parse(const char* text, ASTimeRec* date) {
  if (!text || !date) return false;
  ASDateRec parsed{};
  if (!ASDateSetFromString(&parsed, text, kASDatePDF)) return false;
  if (ASCatchToCode([&] { ASDateGetTimeRec(&parsed, date); }) != 0) return false;
  const char* p = text[0] == 'D' && text[1] == ':' ? text + 2 : text;
  while (*p >= '0' && *p <= '9') ++p;
  if (*p == '\0') date->gmtOffset = kASTimeNoOffset;
  return true;
}

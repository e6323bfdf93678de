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

namespace {

// Two decimal digits at p; false when either is not a digit.
bool TwoDigits(const char* p, int* value) {
  if (p[0] < '0' || p[0] > '9' || p[1] < '0' || p[1] > '9') return false;
  *value = (p[0] - '0') * 10 + (p[1] - '0');
  return true;
}

}  // namespace

ASBool PDDate_Parse(const char* text, ASTimeRec* date) {
  if (!text || !date) return false;
  *date = ASTimeRec{};
  date->month = 1;
  date->date = 1;
  const char* p = text[0] == 'D' && text[1] == ':' ? text + 2 : text;
  size_t left = std::strlen(p);
  int high = 0;
  int low = 0;
  if (left < 4 || !TwoDigits(p, &high) || !TwoDigits(p + 2, &low)) return false;
  date->year = static_cast<ASInt16>(high * 100 + low);
  p += 4;
  left -= 4;
  // Month, day, hour, minute and second, each optional from the end: {largest, smallest}.
  const int limits[5][2] = {{12, 0}, {31, 1}, {23, 0}, {59, 0}, {59, 0}};
  ASInt16* fields[5] = {&date->month, &date->date, &date->hour, &date->minute, &date->second};
  for (int i = 0; i < 5; ++i) {
    if (left < 2) return true;
    int value = 0;
    if (!TwoDigits(p, &value) || value > limits[i][0] || value < limits[i][1]) return false;
    *fields[i] = static_cast<ASInt16>(value);
    p += 2;
    left -= 2;
  }
  if (*p == 'Z') return true;
  if (left < 4) return true;
  const char sign = *p;
  if (sign != '+' && sign != '-') return false;
  int hours = 0;
  if (!TwoDigits(p + 1, &hours)) return false;
  int zone = hours * 2;
  if (zone > 48 || p[3] != '\'') return false;
  p += 4;
  left -= 4;
  if (left >= 3) {
    int minutes = 0;
    if (!TwoDigits(p, &minutes)) return false;
    zone += minutes / 30;
    if (zone >= 48 || p[2] != '\'') return false;
  }
  date->gmtOffset = static_cast<ASInt16>(sign == '-' ? -zone : zone);
  return true;
}

ASBool PDDateRepairTwoDigitYear(char* text) {
  if (!text || std::strlen(text) != 17 || std::strncmp(text, "D:191", 5) != 0) return false;
  // "D:" "20" and the 12 characters after "D:191": 16 characters and the terminator.
  std::memmove(text + 4, text + 5, 13);
  text[2] = '2';
  text[3] = '0';
  return true;
}

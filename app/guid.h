// A globally unique identifier as COM lays it out, without COM's headers.
#pragma once

#include <cstdint>
#include <string>

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// The registry form: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string guidText(const Guid &guid);

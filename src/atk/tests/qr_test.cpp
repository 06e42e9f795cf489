/*
 * Checks the QR matrices by reading them back with an independent decoder and by their sizes.
 * qr_modules() answers rows of '0' and '1' without a quiet zone, or no rows when the text is too
 * long; decode() draws such rows as a grey picture and lets zbar read it.
 */
#include "atk/qr.hpp"

#include <zbar.h>

#include <gtest/gtest.h>

namespace {

using namespace zbar;

using marlune::atk::qr_modules;

// Reads the matrix back with zbar, drawn with a four-module quiet zone.
std::string decode(const std::vector<std::string>& rows) {
  constexpr std::size_t kScale = 4;
  constexpr std::size_t kQuiet = 4;
  // Version 1 has 21 modules, which gives (21 + 8) * 4 = 116 pixels a side.
  const std::size_t side = (rows.size() + 2 * kQuiet) * kScale;
  std::vector<unsigned char> pixels(side * side, 0xFF);
  for (std::size_t y = 0; y < rows.size(); ++y)
    for (std::size_t x = 0; x < rows[y].size(); ++x)
      if (rows[y][x] == '1')
        for (std::size_t dy = 0; dy < kScale; ++dy)
          for (std::size_t dx = 0; dx < kScale; ++dx)
            pixels[((y + kQuiet) * kScale + dy) * side + (x + kQuiet) * kScale + dx] = 0;

  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  // Everything is switched off before QR is switched on, so the first symbol found can't be
  // another kind of barcode.
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(side), static_cast<unsigned>(side));
  // Without a cleanup handler the image only borrows the pixels, so the vector has to outlive it.
  zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
  std::string text;
  // Nothing found leaves the text empty, which equals none of the texts tested.
  if (zbar_scan_image(scanner, image) > 0) {
    const zbar_symbol_t* symbol = zbar_image_first_symbol(image);
    text.assign(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return text;
}

TEST(Qr, ZbarReadsTheTextBack) {
  const std::string coupon_qr =
      "CIG9noIDEIz4zOKEAhgDIAwqEDAxMjM0NTY3ODkwMTIzNDUwATignJDNBkCVA0oFCgFDEGRKBwoBRBBKGAZKCAoBRRC/ARgiUChY7QI=|"
      "MEYCIQDuiMFxWgpC84g3aAMSxytU8ZjkZpGspF4Hjo5YBUkxTAIhAMkJNadY/fSY32j0UILRc7JIhOPoN7HHXy/h8D26vgvR";
  for (const std::string& text : {coupon_qr, std::string("HELLO 123"), std::string(1200, 'A') + "|x"}) {
    SCOPED_TRACE(text.substr(0, 20));
    const auto rows = qr_modules(text);
    ASSERT_FALSE(rows.empty());
    // Version v has 17 + 4 * v modules a side.
    ASSERT_EQ((rows.size() - 21) % 4, 0u);
    for (const auto& row : rows) {
      ASSERT_EQ(row.size(), rows.size());
      ASSERT_EQ(row.find_first_not_of("01"), std::string::npos);
    }
    EXPECT_EQ(decode(rows), text);
  }
}

// In numeric mode 30 digits take 4 + 10 + 100 = 114 bits, within the 128 data bits of version 1 at
// level M.
TEST(Qr, SmallestVersionWithSegments) {
  // 30 digits fit version 1 at level M only in numeric mode (14 bytes as bytes).
  EXPECT_EQ(qr_modules("012345678901234567890123456789").size(), 21u);
  // Version 1's finder pattern in the top-left corner, no quiet zone.
  const auto rows = qr_modules("A");
  ASSERT_EQ(rows.size(), 21u);
  // Seven dark modules of the finder's edge, then the light separator.
  EXPECT_EQ(rows[0].substr(0, 8), "11111110");
  EXPECT_EQ(rows[6].substr(0, 8), "11111110");
}

TEST(Qr, TooLongForAnyVersionIsEmpty) {
  EXPECT_TRUE(qr_modules(std::string(3000, 'x')).empty());     // bytes: 2331 at most at level M
  EXPECT_EQ(qr_modules(std::string(2331, 'x')).size(), 177u);  // version 40
}

}  // namespace

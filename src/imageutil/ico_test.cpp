/*
 * Checks ICO handling with files built in memory. A table of single faults, each next to its
 * expected message, is run through validateICOEntries and again through DecodeConfig, which must
 * pass the same message on unchanged. The other tests call the pixel counter and the signature
 * test directly, then decode frames with real pixels to see which one is kept. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageutil/images_testing.hpp"
#include "imageutil/imageutil.hpp"
#include "imageutil/internal.hpp"

namespace tarvo::imageutil {
namespace {

using namespace testing;

// Success becomes the empty string, so a table case can state "accepted" as an empty `want` and
// both outcomes go through one comparison.
std::string errorOf(const Status& st) { return st ? std::string() : st.error().message(); }

TEST(ImageutilICO, DirectoryChecks) {
  // 40 bytes, so as the only frame it makes a file of 6 + 16 + 40 = 62 bytes. The limits in the
  // table below follow from that.
  std::string small = DIBHeader(16, 32, 32);
  // Read as a bitmap, its first four bytes give a header size of 0xFFFFFFFF, far beyond the frame.
  std::string garbage(40, '\xff');
  std::string header6("\0\0\1\0", 4);
  struct Case {
    std::string name, data, want;
  };
  // In an ICOEntry, -1 keeps the real offset or size. The count limit is tested before the
  // directory's length, so 257 needs just one real entry, while a count of 4 wants 6 + 64 = 70
  // bytes and finds 62. A stated size of 41 is one more than the 40 bytes left after offset 22.
  // Two frames of 4096x4096 pass singly, but their sum of 33,554,432 is over the limit of
  // 32,000,000.
  std::vector<Case> cases = {
      {"one bitmap", ICO({small}), ""},
      {"png frames", ICO({PNGHeader(16, 16), PNGHeader(256, 256)}), ""},
      {"no images", ICO(std::vector<std::string>{}), "ico has no images"},
      {"257 images", ICO({ICOEntry{small}}, 257), "ico has too many images"},
      {"count beyond directory", ICO({ICOEntry{small}}, 4), "truncated ico directory"},
      {"directory cut", ICO({small}).substr(0, 20), "truncated ico directory"},
      {"entry of size 0", ICO({ICOEntry{small, -1, 0}}), "invalid ico entry"},
      {"offset beyond end", ICO({ICOEntry{small, 100000, -1}}), "invalid ico entry"},
      {"size beyond end", ICO({ICOEntry{small, -1, 41}}), "invalid ico entry"},
      {"short bitmap", ICO({small.substr(0, 39)}), "truncated ico bitmap"},
      {"bitmap header size 39", ICO({DIBHeader(16, 32, 32, 39)}), "invalid ico bitmap header"},
      {"bitmap header beyond frame", ICO({DIBHeader(16, 32, 32, 41)}), "invalid ico bitmap header"},
      {"2 bits per pixel", ICO({DIBHeader(16, 32, 2)}), "unsupported ico bit depth"},
      {"0 bits per pixel", ICO({DIBHeader(16, 32, 0)}), "unsupported ico bit depth"},
      {"zero width", ICO({DIBHeader(0, 32, 8)}), "invalid image dimensions 0x32"},
      {"wide bitmap", ICO({DIBHeader(8193, 2, 8)}), "image dimensions exceed the safe limit: 8193x2"},
      {"most negative width", ICO({DIBHeader(INT32_MIN, 2, 8)}),
       "image dimensions exceed the safe limit: 2147483648x2"},
      {"two frames too many pixels", ICO({PNGHeader(4096, 4096), PNGHeader(4096, 4096)}),
       "image dimensions exceed the safe limit: ico frames total too large"},
      {"png frame too wide", ICO({PNGHeader(8193, 1)}), "image dimensions exceed the safe limit: 8193x1"},
      // The directory points past bytes that are no frame: the first pass
      // reads a good bitmap, the packed reading meets the garbage.
      {"garbage after directory", ICO({ICOEntry{garbage + small, 6 + 16 + 40, 40}}), "invalid ico bitmap header"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(validateICOEntries(c.data)), c.want) << c.name;
    auto cfg = DecodeConfig(c.data);
    // For accepted files only validateICOEntries is compared; what the reader makes of a bare
    // header is left open.
    if (!c.want.empty()) {
      ASSERT_FALSE(cfg.has_value()) << c.name;
      EXPECT_EQ(cfg.error().message(), c.want) << c.name;
    }
  }
  // 256 is the last count allowed. Each frame counts as 1 x 2 pixels, so the sum of 512 stays far
  // from the pixel limit.
  std::vector<std::string> frames(256, DIBHeader(1, 2, 1));
  EXPECT_EQ(errorOf(validateICOEntries(ICO(frames))), "");
  frames.push_back(frames.back());
  EXPECT_EQ(errorOf(validateICOEntries(ICO(frames))), "ico has too many images");
}

TEST(ImageutilICO, PayloadCounts) {
  std::int64_t total = 0;
  // The negative height counts by its absolute value and with the mask rows included: 16 * 32 =
  // 512. The PNG frame then adds 200 to the same total.
  ASSERT_TRUE(validateICOPayload(DIBHeader(16, -32, 24), total).has_value());
  EXPECT_EQ(total, 512);
  ASSERT_TRUE(validateICOPayload(PNGHeader(10, 20), total).has_value());
  EXPECT_EQ(total, 712);

  // The limit itself is still accepted: adding 10 lands exactly on kMaxPixels, and one more pixel
  // is refused.
  total = kMaxPixels - 10;
  EXPECT_TRUE(addICOPixels(total, 10).has_value());
  auto st = addICOPixels(total, 1);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrImageTooLarge()));
}

TEST(ImageutilICO, PreCheck) {
  EXPECT_FALSE(isICO(std::string("\0\0\1\0\0", 5)));
  EXPECT_TRUE(isICO(std::string("\0\0\1\0\0\0", 6)));
  EXPECT_FALSE(isICO(std::string("\0\0\2\0\1\0", 6)));
  // Five bytes go straight to format detection and its decoder.
  auto cfg = DecodeConfig(std::string("\0\0\1\0\0", 5));
  // isICO wants six bytes, but sniffFormat matches on four, so this input skips the directory
  // checks and the error carries the reader's "ico: " prefix.
  ASSERT_FALSE(cfg.has_value());
  EXPECT_TRUE(cfg.error().message().starts_with("ico: ")) << cfg.error().message();
}

TEST(ImageutilICO, DecodeGivesTheWidestFrame) {
  std::string red = DIBFrame(16, 16, 0xFFFF0000), green = DIBFrame(32, 32, 0xFF00FF00);
  // Both orders are tried, so neither "first frame" nor "last frame" would pass as the rule.
  for (const auto& frames : {std::vector<std::string>{red, green}, std::vector<std::string>{green, red}}) {
    auto dec = Decode(ICO(frames));
    ASSERT_TRUE(dec.has_value()) << dec.error().message();
    EXPECT_EQ(dec->Format, "ico");
    EXPECT_EQ(dec->Image.size(), QSize(32, 32));
    EXPECT_EQ(dec->Image.pixel(3, 3), 0xFF00FF00u);
  }
  // Of equally wide frames, the first.
  auto tie = Decode(ICO({DIBFrame(16, 16, 0xFF0000FF), DIBFrame(16, 8, 0xFFFF0000)}));
  ASSERT_TRUE(tie.has_value()) << tie.error().message();
  EXPECT_EQ(tie->Image.pixel(1, 1), 0xFF0000FFu);

  auto png = Decode(ICO({PNG(24, 24), DIBFrame(16, 16, 0xFFFF0000)}));
  ASSERT_TRUE(png.has_value()) << png.error().message();
  EXPECT_EQ(png->Image.size(), QSize(24, 24));

  // A frame that passes the header checks but whose pixels are missing.
  EXPECT_FALSE(Decode(ICO({PNGHeader(24, 24)})).has_value());
}

}  // namespace
}  // namespace tarvo::imageutil

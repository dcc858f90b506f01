/*
 * Images built in memory by the Encode, GIF, PNGHeader and Pattern helpers are pushed through the
 * header check, the decoder and the raster validation, and the results or exact error texts are
 * compared. The cases move from plain size arithmetic to whole files, then to files that are cut,
 * altered or given false headers. Where a refusal is expected, its message often shows which check
 * gave it, so changing an error text breaks tests here. The last test decodes from several threads
 * at once.
 */
#include "imageutil/imageutil.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <string_view>

#include <QBuffer>
#include <QImageWriter>
#include <string>

#include "imageutil/images_testing.hpp"
#include "imageutil/internal.hpp"

namespace tarvo::imageutil {
namespace {

using namespace testing;

// Both sides may reach 8192, but the area has its own limit: 8192x3906 is 31,997,952 pixels and
// passes, while 5657x5657 is 32,001,649 and fails although each side is well within range. The
// INT64_MAX case has a product that does not fit 64 bits, so the refusal must not depend on that
// product.
TEST(ImageutilValidateConfig, Limits) {
  struct Case {
    std::int64_t w, h;
    std::string want;  // "" for no error
    // Zero and negative sizes are errors too, but must not count as ErrImageTooLarge.
    bool tooLarge;
  };
  const Case cases[] = {
      {1, 1, "", false},
      {8192, 3906, "", false},  // 31,997,952 pixels
      {8192, 1, "", false},
      {1, 8192, "", false},
      {8192, 3907, "image dimensions exceed the safe limit: 8192x3907", true},
      {5657, 5657, "image dimensions exceed the safe limit: 5657x5657", true},
      {8193, 1, "image dimensions exceed the safe limit: 8193x1", true},
      {1, 8193, "image dimensions exceed the safe limit: 1x8193", true},
      {INT64_MAX, INT64_MAX, "image dimensions exceed the safe limit: 9223372036854775807x9223372036854775807", true},
      {0, 10, "invalid image dimensions 0x10", false},
      {10, -1, "invalid image dimensions 10x-1", false},
  };
  for (const auto& c : cases) {
    auto st = ValidateConfig(c.w, c.h);
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    if (c.want.empty()) {
      // The streamed message is evaluated only if the expectation fails, so error() is not called
      // on a success.
      EXPECT_TRUE(st.has_value()) << st.error().message();
      continue;
    }
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().message(), c.want);
    EXPECT_EQ(Is(st.error(), ErrImageTooLarge()), c.tooLarge);
  }
}

TEST(ImageutilDecode, EveryFormatRoundTrips) {
  // The unequal sides would expose a swap of width and height.
  QImage img = Pattern(40, 24);
  for (const char* format : {"png", "jpeg", "bmp", "webp", "tiff", "ico"}) {
    SCOPED_TRACE(format);
    std::string data = Encode(img, format);
    auto cfg = DecodeConfig(data);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->Width, 40);
    EXPECT_EQ(cfg->Height, 24);
    // Qt's WebP reader names its pixel format only once it decodes.
    if (std::string_view(format) != "webp") {
      EXPECT_NE(cfg->ColorModel, QImage::Format_Invalid);
    }
    auto dec = Decode(data);
    ASSERT_TRUE(dec.has_value()) << dec.error().message();
    EXPECT_EQ(dec->Format, format);
    EXPECT_EQ(dec->Image.size(), QSize(40, 24));
    EXPECT_TRUE(ValidateRaster(data).has_value());
  }
  // Qt has no GIF writer, so GIF data comes from its own helper.
  auto gif = Decode(GIF(5, 3, 1));
  ASSERT_TRUE(gif.has_value()) << gif.error().message();
  EXPECT_EQ(gif->Format, "gif");
  EXPECT_EQ(gif->Image.size(), QSize(5, 3));
}

TEST(ImageutilDecode, TruncatedDataIsRefused) {
  QImage img = Pattern(64, 64);
  struct Case {
    std::string name, data;
  };
  std::vector<Case> cases;
  for (const char* format : {"png", "jpeg", "bmp", "webp", "tiff", "ico"}) cases.push_back({format, Encode(img, format)});
  cases.push_back({"gif", GIF(64, 64, 1)});
  // Progressive JPEG needs a writer option, so it is written here directly. Its early scans
  // already cover the whole picture coarsely, which makes a cut file look like a finished image.
  cases.push_back({"progressive jpeg", [&] {
                     QByteArray bytes;
                     QBuffer buffer(&bytes);
                     buffer.open(QIODevice::WriteOnly);
                     QImageWriter writer(&buffer, "jpeg");
                     writer.setProgressiveScanWrite(true);
                     writer.write(img);
                     return bytes.toStdString();
                   }()});
  for (const auto& c : cases) {
    // The intact file must decode first, otherwise the failures below would prove nothing about
    // the cut.
    ASSERT_TRUE(Decode(c.data).has_value()) << c.name;
    for (double keep : {0.97, 0.8, 0.5, 0.2}) {
      // The length is rounded down: 1001 bytes at 0.5 leave 500.
      std::string cut = c.data.substr(0, static_cast<std::size_t>(static_cast<double>(c.data.size()) * keep));
      auto dec = Decode(cut);
      EXPECT_FALSE(dec.has_value()) << c.name << " cut to " << cut.size() << " of " << c.data.size() << " bytes";
      EXPECT_FALSE(ValidateRaster(cut).has_value()) << c.name;
    }
  }
  // Cut right after the signature.
  for (const auto& c : cases) EXPECT_FALSE(Decode(c.data.substr(0, 8)).has_value()) << c.name;
}

TEST(ImageutilDecode, HeaderLimitsComeBeforeThePixels) {
  // Headers alone: the limits are judged without any pixel data.
  EXPECT_TRUE(DecodeConfig(PNGHeader(8192, 3906)).has_value());
  // The three sizes break different limits: 8193x1 only the side, the other two only the area.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{8193, 1}, {8192, 3907}, {5657, 5657}}) {
    std::string data = PNGHeader(w, h);
    std::string want = "image dimensions exceed the safe limit: " + std::to_string(w) + "x" + std::to_string(h);
    auto cfg = DecodeConfig(data);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_EQ(cfg.error().message(), want);
    EXPECT_TRUE(Is(cfg.error(), ErrImageTooLarge()));
    // Decode must give the same size error as DecodeConfig. A complaint about missing data would
    // mean that the pixels were looked for first.
    auto dec = Decode(data);
    ASSERT_FALSE(dec.has_value());
    EXPECT_EQ(dec.error().message(), want);
  }
  // A header that passes but promises pixels that are not there.
  EXPECT_FALSE(Decode(PNGHeader(4000, 4000)).has_value());
}

// Unlike the bare headers above, these are complete PNG files, so 8192 is shown to survive a full
// decode. The pixels are never set, which is why just sizes and messages are compared.
TEST(ImageutilDecode, RealImagesAtTheSideLimit) {
  auto wide = Decode(Encode(QImage(8192, 1, QImage::Format_RGB32), "png"));
  ASSERT_TRUE(wide.has_value()) << wide.error().message();
  EXPECT_EQ(wide->Image.width(), 8192);
  auto tooWide = Decode(Encode(QImage(8193, 1, QImage::Format_RGB32), "png"));
  ASSERT_FALSE(tooWide.has_value());
  EXPECT_EQ(tooWide.error().message(), "image dimensions exceed the safe limit: 8193x1");
}

TEST(ImageutilDecode, LyingHeaders) {
  // A BMP whose header claims 4000 x 4000 pixels over a few bytes of data.
  std::string bmp = Encode(Pattern(8, 8), "bmp");
  std::string lying = bmp;
  // BMP stores the width at offset 18 and the height at 22, low byte first: a0 0f is 0x0fa0, or
  // 4000. The upper two bytes are already zero from the 8x8 original. At 16 million pixels the
  // claim stays within the area limit, so the missing rows must cause the refusal.
  lying[18] = '\xa0', lying[19] = '\x0f';  // width 4000
  lying[22] = '\xa0', lying[23] = '\x0f';  // height 4000
  auto dec = Decode(lying);
  ASSERT_FALSE(dec.has_value());
  EXPECT_EQ(dec.error().message(), "bmp: image data is incomplete");

  // A GIF whose frame claims more pixels than its data holds.
  std::string gif = GIF(4, 4, 1);
  std::string bigger = gif;
  // GIF sizes are 16 bits, low byte first, so setting the low byte to 0x40 turns 4 into 64.
  bigger[6] = bigger[8] = '\x40';    // screen 64 x 64
  bigger[38] = bigger[40] = '\x40';  // frame 64 x 64
  // 0x2c opens the image descriptor. Finding it at 33 proves that offsets 38 and 40 are the
  // frame's width and height; if the helper's layout changes, this stops the test.
  ASSERT_EQ(bigger[33], '\x2c');
  EXPECT_FALSE(Decode(bigger).has_value());
}

// A 1x1 frame whose data ends (clear code, end code) before its pixel,
// followed by more sub-blocks: nothing after the end code is read.
TEST(ImageutilDecode, GIFDataAfterEndCode) {
  // With a minimum code size of 2 the first codes are 3 bits wide, packed from the low bit: clear
  // is 4 and end is 5, so 4 + 5 * 8 = 44, the byte 0x2c. The length is passed explicitly because
  // the literal contains zero bytes.
  std::string gif("GIF89a\x01\x00\x01\x00\x00\x00\x00"  // screen 1x1, no colour table
                  "\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00"  // frame 1x1
                  "\x02"                                       // minimum code size
                  "\x01\x2c"                                  // clear, end
                  "\x01\xff\x01\xff\x01\xff\x01\xff\x01\xff"  // five more sub-blocks
                  "\x00\x3b",
                  38);
  ASSERT_EQ(gif.size(), 38u);
  auto dec = Decode(gif);
  ASSERT_FALSE(dec.has_value());
  EXPECT_EQ(dec.error().message(), "gif: image data is incomplete");
  // Asking completeStream directly ties the refusal to this check and not to Qt's reader.
  EXPECT_FALSE(completeStream(gif, "gif"));
}

TEST(ImageutilDecode, GIFFirstFrameOnly) {
  // Work done for every one of the 50000 frames would show up in the elapsed time below.
  std::string many = GIF(2, 2, 50000);
  auto start = std::chrono::steady_clock::now();
  auto dec = Decode(many);
  ASSERT_TRUE(dec.has_value()) << dec.error().message();
  EXPECT_EQ(dec->Format, "gif");
  EXPECT_EQ(dec->Image.size(), QSize(2, 2));
  // The mask drops the alpha byte of the ARGB value.
  EXPECT_EQ(dec->Image.pixel(0, 0) & 0xFFFFFF, 0xFF0000u);  // frame 0 is red
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // Later frames may be cut short: only the first is decoded.
  std::string cut = GIF(16, 16, 3);
  cut.resize(cut.size() - 30);
  EXPECT_TRUE(Decode(cut).has_value());
}

TEST(ImageutilDecode, UnknownAndEmptyData) {
  // The five-byte sample has the ICO signature but is shorter than the 6 bytes isICO asks for. Its
  // explicit length keeps the zero bytes.
  for (std::string data : {std::string(), std::string("hello world"), std::string("<svg/>"),
                           std::string("\0\0\1\0\0", 5)}) {
    auto dec = Decode(data);
    EXPECT_FALSE(dec.has_value());
    EXPECT_FALSE(DecodeConfig(data).has_value());
  }
  auto dec = Decode("plain text, no image");
  ASSERT_FALSE(dec.has_value());
  EXPECT_EQ(dec.error().message(), "image: unknown format");
}

// Samples are little more than signatures, since sniffing judges nothing else. The last two are
// near misses: a wrong GIF version, and a RIFF container that holds WAVE. Samples with zero bytes
// need an explicit length.
TEST(ImageutilDecode, SniffFormat) {
  EXPECT_EQ(sniffFormat("\x89PNG\r\n\x1a\n"), "png");
  EXPECT_EQ(sniffFormat("\xff\xd8\xff"), "jpeg");
  EXPECT_EQ(sniffFormat("GIF87a"), "gif");
  EXPECT_EQ(sniffFormat("RIFF\1\2\3\4WEBPVP8 "), "webp");
  EXPECT_EQ(sniffFormat(std::string("BM\1\2\3\4\0\0\0\0", 10)), "bmp");
  EXPECT_EQ(sniffFormat(std::string("\0\0\1\0\0", 5)), "ico");
  EXPECT_EQ(sniffFormat(std::string("MM\0*", 4)), "tiff");
  EXPECT_EQ(sniffFormat("GIF88a"), "");
  EXPECT_EQ(sniffFormat("RIFF\1\2\3\4WAVE"), "");
}

// Garbage after valid signatures must come back as errors, never as a crash.
TEST(ImageutilDecode, MangledData) {
  std::vector<std::string> seeds = {Encode(Pattern(20, 20), "png"), Encode(Pattern(20, 20), "jpeg"),
                                    Encode(Pattern(20, 20), "bmp"), GIF(20, 20, 2),
                                    Encode(Pattern(20, 20), "webp"), Encode(Pattern(20, 20), "ico")};
  // A fixed start value makes each run damage the same bytes, so a failure can be repeated.
  std::uint32_t rng = 12345;
  for (const auto& seed : seeds) {
    for (int round = 0; round < 40; ++round) {
      std::string d = seed;
      for (int k = 0; k < 8; ++k) {
        rng = rng * 1103515245 + 12345;
        // The first four bytes are left alone to keep the data on its format's path: for 100 bytes
        // the position is 4 to 99. A seed must be longer than 4 bytes, or the remainder divides by
        // zero.
        std::size_t at = 4 + rng % (d.size() - 4);
        // The low bits of such a generator repeat quickly, so the value comes from higher ones.
        d[at] = static_cast<char>(rng >> 16);
      }
      auto dec = Decode(d);
      // Damage may leave a readable image, so success is allowed, but its sides must still respect
      // the limit.
      if (dec) {
        EXPECT_LE(dec->Image.width(), kMaxSide);
        EXPECT_LE(dec->Image.height(), kMaxSide);
      }
    }
  }
}

TEST(ImageutilDecode, ManyThreadsAtOnce) {
  const std::vector<std::string> images = {Encode(Pattern(30, 20), "png"), Encode(Pattern(30, 20), "jpeg"),
                                           Encode(Pattern(30, 20), "webp"), Encode(Pattern(30, 20), "ico"),
                                           GIF(30, 20, 2), Encode(Pattern(30, 20), "tiff")};
  std::atomic<int> failures{0};
  {
    // Leaving this block joins the threads, so the counter is final when it is read below.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
      // t is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 30; ++i) {
          // Starting at t makes threads work on different formats side by side: t = 2 and i = 5
          // give 7 % 6 = 1, the JPEG.
          const std::string& data = images[static_cast<std::size_t>(t + i) % images.size()];
          auto dec = Decode(data);
          if (!dec || dec->Image.size() != QSize(30, 20)) ++failures;
          if (Decode(data.substr(0, data.size() / 2))) ++failures;
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace tarvo::imageutil

/*
 * Exercises the preview image path from the inside out. The first tests call the type check, the
 * header or SVG check and the renderer directly on bytes built in memory. The fixture then runs a
 * local HTTP server and a desktop record, so the later tests cover the download alone, then the
 * request with its token, its cache and its callback. Handlers run on the server's threads while a
 * test waits by spinning, so the one flag they share with the test is atomic.
 */
#include "gui/app/news/preview_images.hpp"

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <atomic>
#include <chrono>
#include <thread>

#include "gui/app/store_testing.hpp"
#include "imageutil/imageutil.hpp"
#include "imageutil/images_testing.hpp"
#include "gui/app/record_access.hpp"

namespace tarvo::gui {
namespace {

using namespace std::chrono_literals;

// The 2:1 size matters to the render test: a 20 x 20 box must give 20 x 10. The solid fill lets
// one centre pixel prove that it was drawn.
const char kSVG[] = "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect width='40' height='20' fill='red'/></svg>";
// Well-formed, but its image element points at another host, so the SVG check has to refuse it,
// both as plain bytes and when it arrives with a correct media type.
const char kOutsideSVG[] =
    "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='40' height='20'>"
    "<image xlink:href='http://evil.example/x.png' width='4' height='4'/></svg>";

TEST(ImageExtension, MediaTypeThenSignatureThenSVGText) {
  const std::string png = imageutil::testing::PNG(2, 2);
  struct Case {
    std::string_view mediaType;
    std::string bytes;
    std::string want;
  };
  // The first six rows carry no bytes, so only the media type can decide them. The WEBP row gives
  // its length, 16, because a plain literal would end at the first zero byte, after 5 characters.
  const Case cases[] = {
      {"image/png", "", "png"},
      {"image/jpg", "", "jpg"},
      {"image/pjpeg", "", "jpg"},
      {"image/gif", "", "gif"},
      {"image/svg+xml", "", "svg"},
      {"image/webp", "", "webp"},
      {"application/octet-stream", png, "png"},
      {"", "\xFF\xD8\xFF\xE0", "jpg"},
      {"", "GIF89a....", "gif"},
      {"", std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "webp"},
      {"", "  <SVG width='1'>", "svg"},
      {"", "BM......", ""},  // a bitmap: no extension of ours
      {"", "plain text", ""},
      {"", std::string(300, ' ') + "<svg>", ""},  // beyond the first 256 bytes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(imageExtension(c.mediaType, c.bytes), c.want) << c.mediaType << " / " << c.bytes.substr(0, 12);
  }
}

TEST(DecodeImageResource, ChecksWithoutDecoding) {
  EXPECT_EQ(decodeImageResource("feed-image.png", "").error().message(), "empty image");
  auto svg = decodeImageResource("feed-image.svg", kSVG);
  ASSERT_TRUE(svg) << svg.error().message();
  EXPECT_EQ((*svg)->name, "feed-image.svg");
  auto outside = decodeImageResource("feed-image.png", kOutsideSVG);  // the head says SVG whatever the name
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().message().starts_with("parse svg: ")) << outside.error().message();
  // Declares 9000 x 9000, 81 million pixels, so the refusal must come from the dimensions in the
  // header, before memory for the pixels is needed.
  const std::string huge = imageutil::testing::PNGHeader(9000, 9000);
  auto tooLarge = decodeImageResource("feed-image.png", huge);
  ASSERT_FALSE(tooLarge);
  EXPECT_TRUE(Is(tooLarge.error(), imageutil::ErrImageTooLarge()));
  const std::string png = imageutil::testing::PNG(3, 2);
  auto ok = decodeImageResource("feed-image.png", png);
  ASSERT_TRUE(ok);
  // The resource keeps the encoded bytes unchanged, since renderPreviewImage decodes from them
  // later.
  EXPECT_EQ((*ok)->bytes, png);
}

// The scale is the smaller of the two side ratios, capped at 1. For 800 x 400 in 400 x 400 that is
// min(0.5, 1) = 0.5, giving 400 x 200; 40 x 30 would scale by 10, so the cap leaves it as it is.
TEST(RenderPreviewImage, FittedNeverEnlargedWithRoundCorners) {
  imageResource big{"feed-image.png", imageutil::testing::PNG(800, 400)};
  auto fitted = renderPreviewImage(big, QSize(400, 400), 10);
  ASSERT_TRUE(fitted) << fitted.error().message();
  EXPECT_EQ(fitted->size(), QSize(400, 200));
  EXPECT_EQ(qAlpha(fitted->pixel(0, 0)), 0);  // the corner is cut
  EXPECT_EQ(qAlpha(fitted->pixel(200, 100)), 255);
  imageResource small{"feed-image.png", imageutil::testing::PNG(40, 30)};
  EXPECT_EQ(renderPreviewImage(small, QSize(400, 400), 0)->size(), QSize(40, 30));
  imageResource svg{"feed-image.svg", kSVG};
  auto drawn = renderPreviewImage(svg, QSize(20, 20), 0);
  ASSERT_TRUE(drawn) << drawn.error().message();
  EXPECT_EQ(drawn->size(), QSize(20, 10));
  EXPECT_EQ(QColor(drawn->pixel(10, 5)), QColor(Qt::red));
}

class PreviewImages : public ::testing::Test {
 protected:
  // The image and the routes are set before the server starts, because the handlers read png
  // without a lock.
  void SetUp() override {
    auto& srv = t.server.Server();
    png = imageutil::testing::PNG(64, 32);
    srv.Get("/404", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // The mixed case is deliberate: the download table expects the type in lower case in the error
    // text.
    srv.Get("/html", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html></html>", "Text/HTML; charset=utf-8");
    });
    srv.Get("/octet", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(png, "application/octet-stream");
    });
    // httplib adds "text/plain" to a body without a type; an empty field stands for none.
    srv.Get("/svg", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Type", "");
      res.body = kSVG;
    });
    srv.Get("/outside", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kOutsideSVG, "image/svg+xml");
    });
    srv.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Type", "");
      res.body = "just words";
    });
    // Zero bytes after the end of the PNG bring the body to exactly the limit without spoiling the
    // header check; the next route adds one byte more and must fail.
    srv.Get("/exact", [this](const httplib::Request&, httplib::Response& res) {
      std::string body = png;
      body.resize(kMaxPreviewImageBytes, '\0');
      res.set_content(body, "image/png");
    });
    srv.Get("/over", [this](const httplib::Request&, httplib::Response& res) {
      std::string body = png;
      body.resize(kMaxPreviewImageBytes + 1, '\0');
      res.set_content(body, "image/png");
    });
    // Every number is a URL of its own, hence a cache key of its own, though the pixels are the
    // same.
    srv.Get(R"(/img/(\d+))", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(png, "image/png");
    });
    // Holds the response until the test sets release, for at most 3000 x 10 ms = 30 s.
    srv.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      for (int i = 0; i < 3000 && !release; ++i) std::this_thread::sleep_for(10ms);
      res.set_content(png, "image/png");
    });
    t.server.Start();
    t.d->settings.loadImages = true;
    t.d->imageClient = t.d->newImageClient();
  }
  // Runs after a failed assertion too, so a held "/slow" handler does not keep the server busy
  // until its time limit.
  void TearDown() override { release = true; }

  // Requests the item's image and waits for its outcome; nothing when cached.
  previewImageTicket show(const std::string& path, std::optional<previewImageResult>* out = nullptr) {
    database::FeedItem item;
    // The spaces around the URL check that the request trims it before use.
    item.ImageURL = "  " + t.url(path) + " ";
    previewImageRequest req;
    req.box = QSize(300, 300);
    // Shared with the callback, which may still run after a timed-out wait has let this function
    // return.
    auto got = std::make_shared<std::optional<previewImageResult>>();
    req.done = [got](const previewImageResult& r) { *got = r; };
    auto ticket = t.d->requestPreviewImage(item, req);
    // A cached image never calls done, and token 0 starts nothing, so waiting in either case would
    // only time out.
    if (ticket.token != 0 && !ticket.cached) {
      EXPECT_TRUE(testing::spinUntil([&] { return got->has_value(); })) << path;
    }
    if (out) *out = *got;
    return ticket;
  }

  testing::storeDesktop t;
  std::string png;
  std::atomic<bool> release{false};
};

TEST_F(PreviewImages, DownloadTable) {
  struct Case {
    std::string path;
    std::string wantErrPrefix;  // "" for an image
    std::string wantName;
  };
  const Case cases[] = {
      {"/404", "unexpected status 404 Not Found", ""},
      {"/html", "not an image: text/html; charset=utf-8", ""},
      {"/octet", "", "feed-image.png"},
      {"/svg", "", "feed-image.svg"},
      {"/outside", "parse svg: ", ""},
      {"/text", "unsupported image type: ", ""},
      {"/exact", "", "feed-image.png"},
      {"/over", "image larger than 4194304 bytes", ""},
  };
  // Calling the fetch directly leaves out the cache and the UI thread, so each row sees the
  // download's own error text.
  const httpx::Client client = t.d->newImageClient();
  for (const Case& c : cases) {
    auto res = fetchImageResource(Context::Background(), client, t.url(c.path));
    if (c.wantErrPrefix.empty()) {
      ASSERT_TRUE(res) << c.path << ": " << res.error().message();
      EXPECT_EQ((*res)->name, c.wantName) << c.path;
    } else {
      ASSERT_FALSE(res) << c.path;
      EXPECT_TRUE(res.error().message().starts_with(c.wantErrPrefix)) << c.path << ": " << res.error().message();
    }
  }
  // Through the record's request: a failure reports its error, a success its fitted image.
  std::optional<previewImageResult> r;
  show("/404", &r);
  ASSERT_TRUE(r && r->err);
  show("/octet", &r);
  ASSERT_TRUE(r && !r->err);
  // 64 x 32 is smaller than the 300 x 300 box and is not enlarged.
  EXPECT_EQ(r->image.size(), QSize(64, 32));
}

TEST_F(PreviewImages, NoImageWithoutTheSettingOrAnHTTPURL) {
  database::FeedItem item;
  item.ImageURL = "file:///etc/passwd";
  EXPECT_EQ(t.d->requestPreviewImage(item, {}).token, 0);
  item.ImageURL = "javascript:alert(1)";
  EXPECT_EQ(t.d->requestPreviewImage(item, {}).token, 0);
  t.d->settings.loadImages = false;
  item.ImageURL = t.url("/octet");
  EXPECT_EQ(t.d->requestPreviewImage(item, {}).token, 0);
  // Refused requests must not use up a token, nor reach the server, as the next check shows.
  EXPECT_EQ(t.d->news.previewImageToken, 0);
  EXPECT_EQ(t.server.Requests(), 0);
}

TEST_F(PreviewImages, ThirtyTwoRecentImagesStayCached) {
  // Each call waits for its outcome, so the images enter the cache in the order 1 to 32.
  for (int i = 1; i <= 32; ++i) EXPECT_FALSE(show("/img/" + std::to_string(i)).cached);
  EXPECT_TRUE(show("/img/1").cached);  // touched: now the most recent
  EXPECT_FALSE(show("/img/33").cached);  // pushes out 2, the least recent
  EXPECT_TRUE(show("/img/1").cached);
  // After 33 the order is 3 to 32, 33, 1. The count proves that 2 is downloaded again, which in
  // turn pushes out 3 and keeps the size at 32.
  const int before = t.server.Requests();
  EXPECT_FALSE(show("/img/2").cached);
  EXPECT_EQ(t.server.Requests(), before + 1);
  // The record shows its sub-states as const; locking the mutex needs the writable access.
  std::lock_guard lock(writable(*t.d).previewImages.imageMu);
  EXPECT_EQ(t.d->previewImages.sizeLocked(), 32u);
}

TEST_F(PreviewImages, ALateDownloadIsCachedButNotShownAndOutlivesItsWidget) {
  database::FeedItem item;
  item.ImageURL = t.url("/slow");
  auto widget = std::make_unique<QObject>();  // stands for the preview's image widget
  QPointer<QObject> image = widget.get();
  std::atomic<int> calls{0};
  previewImageRequest req;
  req.done = [image, &calls](const previewImageResult& r) {
    calls += 1;
    if (image && !r.err) image->setProperty("image", r.image);
  };
  const auto first = t.d->requestPreviewImage(item, req);
  ASSERT_NE(first.token, 0);
  widget.reset();  // a newer preview or a rebuild destroyed the widget
  std::optional<previewImageResult> second;
  show("/octet", &second);  // the newer preview image
  ASSERT_TRUE(second && !second->err);
  EXPECT_GT(second->token, first.token);
  // Released only after the newer image is finished, so the slow download is certain to be the
  // late one.
  release = true;
  // The lock lasts for one poll only, which leaves the worker free to store its image between
  // polls.
  ASSERT_TRUE(testing::spinUntil([&] {
    std::lock_guard lock(writable(*t.d).previewImages.imageMu);
    return t.d->previewImages.sizeLocked() == 2;
  }));
  EXPECT_EQ(calls.load(), 0);  // superseded: not drawn
  // The cache is keyed by URL alone, so this hits although the first request used the default 1000
  // x 1000 box and show asks for 300 x 300.
  EXPECT_TRUE(show("/slow").cached);
}

}  // namespace
}  // namespace tarvo::gui

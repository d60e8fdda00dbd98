/*
 * Checks serve_blob_content purely by its answers, with JSON and bytes passed in directly and no
 * store behind them. One table covers the range outcomes, and the other tests cover the header
 * order, the disposition and the file names.
 */
#include "memory/http/blob_content.h"

#include <gtest/gtest.h>

#include "core/http_headers.h"
#include "core/json.h"

namespace elvast::memory {
namespace {

const Json kText = {{"mime", "text/plain"}, {"fileName", "a.txt"}};

// Each digit of the ten-byte body equals its own offset, so an expected body can be read off the
// range.
TEST(BlobContent, AnswersOneByteRangeOrTheWholeFile) {
  struct Case {
    std::string_view range;
    int status;
    std::string_view body;
    std::string_view content_range;
  };
  // The rows up to "-20" can be served, some after clipping. The next three name a range that
  // cannot be served. The last three, like the empty header, are not taken as a range and give the
  // whole file.
  const Case cases[] = {
      {"", 200, "0123456789", ""},
      {"bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=5-", 206, "56789", "bytes 5-9/10"},
      {"bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"bytes= 2 - 3 ", 206, "23", "bytes 2-3/10"},
      {"bytes=-20", 206, "0123456789", "bytes 0-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=x-3", 416, "", "bytes */10"},
      {"bytes=-0", 416, "", "bytes */10"},
      {"bytes=-", 200, "0123456789", ""},
      {"Bytes=0-3", 200, "0123456789", ""},
      {"bytes=0-3\x7f", 200, "0123456789", ""},
  };
  for (const auto& c : cases) {
    HttpResponse answer = serve_blob_content(c.range, kText, "r1", "0123456789", false);
    EXPECT_EQ(answer.status, c.status) << c.range;
    EXPECT_EQ(answer.body, c.body) << c.range;
    EXPECT_EQ(answer.header("Content-Range"), c.content_range) << c.range;
    // Comparing the complete list also proves that a refusal carries no ETag, length or
    // disposition.
    if (c.status == 416) {
      EXPECT_EQ(answer.headers, (HeaderList{{"Content-Type", "text/plain; charset=utf-8"},
                                            {"Cache-Control", "no-store"},
                                            {"X-Content-Type-Options", "nosniff"},
                                            {"Content-Range", std::string(c.content_range)}}))
          << c.range;
    }
  }
}

TEST(BlobContent, SendsItsHeadersInOrder) {
  // A range is asked for because Content-Range is added only for a part and would otherwise be
  // missing from the list.
  HttpResponse answer = serve_blob_content("bytes=0-1", kText, "r1", "0123", false);
  std::vector<std::string> names;
  for (const auto& [name, value] : answer.headers) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Content-Type", "Cache-Control", "X-Content-Type-Options",
                                             "Content-Length", "Accept-Ranges", "ETag", "Content-Disposition",
                                             "Content-Security-Policy", "Content-Range"}));
  // Counts the two bytes sent, not the four of the file.
  EXPECT_EQ(answer.header("Content-Length"), "2");
  EXPECT_EQ(answer.header("ETag"), "\"r1\"");
  EXPECT_EQ(answer.header("Content-Security-Policy"), "default-src 'none'; sandbox");
}

TEST(BlobContent, ShowsOnlySafeMediaInlineAndNamesFilesInBothForms) {
  Json pdf = {{"mime", "application/pdf"}, {"fileName", "rapport é.pdf"}};
  // The "é" is one character of two bytes: one "_" in the plain name, but %C3%A9 in the encoded
  // one.
  EXPECT_EQ(serve_blob_content("", pdf, "r", "x", false).header("Content-Disposition"),
            "attachment; filename=\"rapport _.pdf\"; filename*=UTF-8''rapport%20%C3%A9.pdf");
  Json png = {{"mime", "image/png"}, {"fileName", "a\"b\\.png"}};
  EXPECT_EQ(serve_blob_content("", png, "r", "x", false).header("Content-Disposition"),
            "inline; filename=\"a_b_.png\"; filename*=UTF-8''a%22b%5C.png");
  EXPECT_TRUE(serve_blob_content("", png, "r", "x", true).header("Content-Disposition").starts_with("attachment;"));
  // An SVG image can carry scripts just as HTML can, so being an image type is not enough to be
  // shown inline.
  for (std::string_view type : {"image/svg+xml", "text/html"}) {
    Json risky = {{"mime", type}, {"fileName", "f"}};
    EXPECT_TRUE(serve_blob_content("", risky, "r", "x", false).header("Content-Disposition").starts_with("attachment;"));
  }
  // The line break would start a header of its own, so the whole type is replaced. The missing
  // fileName falls back to "file".
  HttpResponse unnamed = serve_blob_content("", Json{{"mime", "text/plain\r\nX: y"}}, "r", "x", false);
  EXPECT_EQ(unnamed.header("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(unnamed.header("Content-Disposition").ends_with("filename=\"file\"; filename*=UTF-8''file"));
}

}  // namespace
}  // namespace elvast::memory

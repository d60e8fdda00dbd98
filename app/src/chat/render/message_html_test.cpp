/*
 * Renders short bodies and compares the complete HTML, so a lost line feed after a block or a
 * stray tag fails its row.
 */
#include "chat/render/message_html.h"

#include <gtest/gtest.h>

namespace elvast::chat {
namespace {

// The name is printed when a row fails; the html is the exact expected output.
struct Case {
  const char* name;
  const char* body;
  const char* html;
};

TEST(MessageHtml, RendersTheClosedSetOfMarkup) {
  // Three backticks open a fence only at the start of a line, after optional white space. Inside a
  // line the first two make an empty code span and the third stays text. Words after an opening
  // fence, such as "js", are dropped.
  const Case cases[] = {
      {"empty", "", ""},
      {"line break", "one\ntwo", "<p>one<br>two</p>\n"},
      {"carriage return", "one\r\ntwo\r\n", "<p>one<br>two</p>\n"},
      {"blank lines separate", "one\n   \n\t\n\ntwo", "<p>one</p>\n<p>two</p>\n"},
      {"five entities", "a & b < c > \" '", "<p>a &amp; b &lt; c &gt; &quot; &#39;</p>\n"},
      {"non-ascii kept", "Grüße ✓", "<p>Grüße ✓</p>\n"},
      {"code span", "use `a<b` now", "<p>use <code>a&lt;b</code> now</p>\n"},
      {"empty span", "x``y", "<p>x<code></code>y</p>\n"},
      {"lone backtick", "it`s", "<p>it`s</p>\n"},
      {"fence mid-sentence", "say ```x", "<p>say <code></code>`x</p>\n"},
      {"fence drops language", "```js\n  let a;\n\nb\n```", "<pre><code>  let a;\n\nb</code></pre>\n"},
      {"unclosed fence", "```\ncode", "<pre><code>code</code></pre>\n"},
      {"empty fence then text", "```\n```\ntext", "<pre><code></code></pre>\n<p>text</p>\n"},
      {"indented fence", "  ```\nx\n  ```", "<pre><code>x</code></pre>\n"},
      {"text right before fence", "intro\n```\nx\n```\nafter",
       "<p>intro</p>\n<pre><code>x</code></pre>\n<p>after</p>\n"},
      {"url is text", "see https://a.test/?q=<b>", "<p>see https://a.test/?q=&lt;b&gt;</p>\n"},
      {"entities in long runs", "0123456789abcdefg & 0123456789abcdef<x>\"'0123456789abcdef&",
       "<p>0123456789abcdefg &amp; 0123456789abcdef&lt;x&gt;&quot;&#39;0123456789abcdef&amp;</p>\n"},
  };
  // The left side is a std::string, so this compares the characters, not two pointers.
  for (const auto& c : cases) EXPECT_EQ(render_message_html(c.body), c.html) << c.name;
}

}  // namespace
}  // namespace elvast::chat

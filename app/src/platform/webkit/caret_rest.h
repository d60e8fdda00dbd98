#pragma once
// The toolkit's own text fields stop blinking their caret when the person
// stops typing (after the desktop's `gtk-cursor-blink-timeout`); the web
// engine's carets blink for as long as they have the focus, and each blink
// redraws and composites the whole view. A new tab's focused address field
// alone then kept the program busy while the person only looked at it. This
// lets the views' carets rest the way the toolkit's do: they blink again on
// the next key or click, and the desktop's own choice (no blinking at all,
// or blinking for good) is kept.
namespace elvast::webkit {

// The person typed or clicked in a view (or a view was made): the caret
// blinks as the desktop says, until the time-out passes with no more.
void wake_caret();

}  // namespace elvast::webkit

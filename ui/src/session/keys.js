// The keyboard table of the chrome: which key press asks for what.

export function shortcut(event) {
  if (!event) return null;
  const key = String(event.key ?? "");
  const lower = key.toLowerCase();
  const ctrl = Boolean(event.ctrl || event.meta);
  const { shift, alt } = { shift: Boolean(event.shift), alt: Boolean(event.alt) };
  if (alt && !ctrl && !shift && key === "ArrowLeft") return { type: "back" };
  if (alt && !ctrl && !shift && key === "ArrowRight") return { type: "forward" };
  if (key === "F5" && !ctrl && !alt && !shift) return { type: "reload" };
  if (!ctrl || alt) return null;
  if (lower === "t") return { type: shift ? "reopen" : "new" };
  if (lower === "w" && !shift) return { type: "close" };
  if (lower === "l" && !shift) return { type: "address" };
  if (lower === "r" && !shift) return { type: "reload" };
  if (key === "Tab") return { type: shift ? "prev" : "next" };
  if (lower === "d" && shift) return { type: "favorite" };
  if (lower === "n" && shift) return { type: "window" };
  if (lower === "b" && !shift) return { type: "sidebar" };
  if (lower === "e" && !shift) return { type: "launcher" };
  if (/^[1-9]$/.test(key) && !shift) return { type: "index", index: Number(key) - 1 };
  return null;
}

// @ts-check
// A search snippet marks each match between square brackets. Wiki links are
// written with square brackets too, so a link in a snippet is read as one
// piece: its own "[[" and "]]" stay text and only the matches inside it are
// marked ("[[Trip to [Lisbon]]]" is the link "[[Trip to Lisbon]]" with
// "Lisbon" found).

/** @typedef {{text: string, match: boolean}} SnippetPart */

const LINK = /\[\[((?:[^[\]]|\[[^[\]]*\])*)\]\]/g;
const MATCH = /\[([^[\]]*)\]/g;

/** @param {string} snippet @returns {SnippetPart[]} */
export function snippetParts(snippet) {
  /** @type {SnippetPart[]} */
  const parts = [];
  let at = 0;
  for (const link of snippet.matchAll(LINK)) {
    marked(snippet.slice(at, link.index), parts);
    parts.push({ text: '[[', match: false });
    marked(link[1], parts);
    parts.push({ text: ']]', match: false });
    at = (link.index ?? 0) + link[0].length;
  }
  marked(snippet.slice(at), parts);
  return merged(parts);
}

/** @param {string} text @param {SnippetPart[]} into */
function marked(text, into) {
  let at = 0;
  for (const match of text.matchAll(MATCH)) {
    if ((match.index ?? 0) > at) into.push({ text: text.slice(at, match.index), match: false });
    into.push({ text: match[1], match: true });
    at = (match.index ?? 0) + match[0].length;
  }
  if (at < text.length) into.push({ text: text.slice(at), match: false });
}

/** Joins neighbouring plain pieces, so a link reads as one text. @param {SnippetPart[]} parts */
function merged(parts) {
  /** @type {SnippetPart[]} */
  const out = [];
  for (const part of parts) {
    const last = out.at(-1);
    if (last && !last.match && !part.match) last.text += part.text;
    else if (part.text) out.push({ ...part });
  }
  return out;
}

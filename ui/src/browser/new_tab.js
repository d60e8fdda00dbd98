// The new tab page: recent folders and closed tabs, and the workspace feed.
import { errorText, program, S } from "./state.js";
import { $, el, note } from "./dom.js";
import { agentMark, FEED_GLYPHS, tabGlyph } from "./glyphs.js";
import { openFrom, openMemory } from "./opening.js";
import { startChat } from "./sidebar.js";
import { openFolder } from "./files.js";
import { ops, provide } from "./ops.js";

function drawNewTab() {
  drawRecent();
  drawFeed();
  ops.drawRows();
}

function drawRecent() {
  const section = $("nt-recent");
  const closed = S.session.state.closed.slice(-4).reverse();
  section.hidden = S.recents.length === 0 && closed.length === 0;
  const list = $("nt-recent-list");
  list.replaceChildren(
    ...S.recents.map((path) => el("button", { type: "button", class: "recent", title: path, onclick: () => openFolder(path) }, [
      el("span", { class: "row-glyph", text: "▰", "aria-hidden": "true" }), el("span", { text: path }),
    ])),
    ...closed.map((tab) => el("button", {
      type: "button", class: "recent", title: `Recently closed · ${tab.location || tab.path || tab.title}`, onclick: () => reopenExactly(tab.id),
    }, [el("span", { class: "row-glyph", text: tabGlyph(tab), "aria-hidden": "true" }), el("span", { text: S.session.displayOf(tab).title })])),
  );
}

async function reopenExactly(id) {
  const closed = S.session.state.closed;
  const at = closed.findIndex((tab) => tab.id === id);
  if (at < 0) return;
  closed.push(...closed.splice(at, 1));
  await openFrom(() => S.session.reopen());
}

async function drawFeed() {
  if (S.feedBusy) return;
  S.feedBusy = true;
  const feed = $("nt-feed");
  try {
    const answer = await program.feed().catch(() => null);
    if (!answer || typeof answer !== "object") {
      feed.hidden = true;
      return;
    }
    const entries = answer.entries ?? [];
    const curator = answer.curator ?? null;
    const signature = JSON.stringify([entries.map((entry) => [entry.id, entry.revision, entry.record?.revision, entry.state]), curator?.id, curator?.writes, answer.templates?.version]);
    if (signature === S.feedSignature && !feed.hidden) return;
    S.feedSignature = signature;
    feed.hidden = false;
    feed.replaceChildren(...feedMarkup(entries, answer.templates?.templates ?? {}, curator));
  } finally {
    S.feedBusy = false;
  }
}

function curatorChat(curator) {
  const chats = (S.index?.chats ?? []).filter((chat) => chat.agentId === curator.id)
    .sort((a, b) => String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")));
  if (chats[0]) return openMemory({ app: "chat", conversation: chats[0].id });
  return program.workspaceIndex().then((answer) => {
    const newest = (answer?.chats ?? []).filter((chat) => chat.agentId === curator.id)
      .sort((a, b) => String(b.updatedAt ?? "").localeCompare(String(a.updatedAt ?? "")))[0];
    return newest ? openMemory({ app: "chat", conversation: newest.id }) : startChat({ id: curator.id, name: curator.name });
  }, (error) => note(errorText(error), "bad"));
}

function feedMarkup(entries, templates, curator) {
  const name = curator ? String(curator.name ?? "").replace(/[&<>]/g, "") || "your assistant" : "your assistant";
  const nodes = [
    el("header", { class: "feed-head" }, [
      el("p", { class: "kicker", text: "Your workspace, in motion" }),
      el("h1", {}, ["A little room", el("br"), "for what’s next."]),
      el("p", { class: "intro", text: "Pick up an idea. Follow a conversation. Make a little progress." }),
      curator ? el("button", { type: "button", class: "curator", onclick: () => curatorChat(curator) }, [
        agentMark({ main: true }), el("span", {}, [el("strong", { text: `Curated by ${name}` }), el("small", { text: "From your conversations" })]),
      ]) : null,
    ]),
  ];
  if (curator && curator.writes === false) {
    nodes.push(el("div", { class: "feed-notice" }, [
      el("strong", { text: `${name} cannot write to Memory yet.` }),
      el("p", { text: "Keeping notes, reviewing your conversations and filling this feed need that. Nothing was changed by the update; allow it when you are ready." }),
      el("button", { type: "button", text: `Open ${name}’s profile`, onclick: () => openMemory({ app: "agents", agent: curator.id }) }),
    ]));
  }
  nodes.push(el("div", { class: "feed-section" }, [el("h2", { text: "On your mind" }), el("small", { text: "Connected to Memory" })]));
  if (!entries.length) {
    nodes.push(el("article", { class: "card wide sage start" }, [
      el("div", { class: "sheet" }, [el("strong", { text: "Elvast" }), el("p", { text: "One place to think." }), el("span", { class: "chip", text: "Ideas → conversations → Memory" })]),
      el("div", {}, [
        el("h3", { text: "Nothing here yet" }),
        el("p", { text: `Ask ${name} to create a project or keep a few notes. What it keeps in Memory shows up here, with a link back to the conversation it came from.` }),
        el("button", { type: "button", class: "primary", text: `Talk to ${name}`, onclick: () => (curator ? curatorChat(curator) : openMemory({ app: "chat" })) }),
      ]),
    ]));
    return nodes;
  }
  const grid = el("div", { class: "feed-grid" });
  for (const entry of entries) grid.append(feedCard(entry, templates));
  nodes.push(grid);
  nodes.push(el("p", { class: "muted feed-count", text: entries.length === 1 ? "One thing worth your attention." : `${entries.length} things worth your attention.` }));
  return nodes;
}

function feedCard(entry, templates) {
  const template = templates[entry.template] ?? templates.note ?? { kicker: entry.template, action: "Open", accent: "sage", size: "regular" };
  const record = entry.record ?? {};
  const open = () => openMemory({ record: entry.recordId });
  const props = Object.entries(record.props ?? {}).filter(([, value]) => value !== null && value !== "" && !(Array.isArray(value) && !value.length)).slice(0, 3);
  const path = Array.isArray(record.path) ? record.path : [];
  const card = el("article", { class: `card ${template.accent || "sage"} ${template.size === "wide" ? "wide" : ""}` }, [
    template.size === "wide" ? el("div", { class: "sheet" }, [
      el("strong", { text: record.title || "A record" }),
      ...String(record.excerpt ?? "").split(/ · |\n/).filter(Boolean).slice(0, 3).map((line) => el("p", { text: line })),
      path.length ? el("span", { class: "chip", text: path.slice(-2).join(" → ") }) : null,
    ]) : null,
    el("div", { class: "card-body" }, [
      el("p", { class: "kicker" }, [el("span", { class: "card-glyph", text: FEED_GLYPHS[entry.template] ?? "▫" }), ` ${template.kicker ?? ""}`]),
      el("button", { type: "button", class: "card-title", text: record.title || "A record", onclick: open }),
      el("p", { class: "excerpt", text: String(record.excerpt ?? "").slice(0, 220) }),
      props.length ? el("ul", { class: "props" }, props.map(([key, value]) => el("li", { title: key, text: Array.isArray(value) ? value.join(", ") : String(value) }))) : null,
      entry.reason ? el("p", { class: "reason", text: entry.reason }) : null,
      el("button", { type: "button", class: "card-open", text: template.action || "Open", onclick: open }),
    ]),
    el("footer", {}, [
      entry.conversationId
        ? el("button", { type: "button", class: "link", text: "From a conversation", onclick: () => openMemory({ app: "chat", conversation: entry.conversationId }) })
        : el("span", { text: record.changedSince ? "Changed since it was added" : "In Memory" }),
      el("span", { class: "muted", text: path.join(" / ") }),
      el("button", { type: "button", class: "dismiss", text: "×", title: "Take this out of the feed", "aria-label": "Take this out of the feed", onclick: async () => {
        try {
          await program.dismissFeed(entry.id);
        } catch (error) {
          note(errorText(error), "bad");
        }
        S.feedSignature = "";
        drawFeed();
      } }),
    ]),
  ]);
  return card;
}

provide({ drawNewTab, drawRecent, drawFeed });

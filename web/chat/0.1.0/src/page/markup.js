// @ts-check
// The page's fixed markup: the sidebar, the welcome, the thread with its
// heading, menu, history, picker and composer, and the details pane.
import { avatarHtml } from '../../identity.js';

/** @param {boolean} local */
export function skeleton(local) {
  return `<p id="chat-notice" class="chat-notice" role="status" aria-live="polite"></p>
<div class="chat-columns">
<nav id="chat-sidebar" class="chat-sidebar" aria-label="Conversations">
  <div class="chat-sidebar-head"><h2>Chats</h2><button type="button" class="chat-refresh" data-action="refresh" aria-label="Reload Chat" title="Reload">↻</button></div>
  <button type="button" class="chat-primary chat-new" data-action="new">New conversation</button>
  <input id="chat-search" type="search" placeholder="Search conversations" aria-label="Search conversations" autocomplete="off">
  <div id="chat-conversations" class="chat-conversations"></div>
  <button type="button" id="chat-more" class="chat-quiet" data-action="more" hidden>More conversations</button>
</nav>
<section id="chat-welcome" class="chat-welcome">
  <div id="chat-welcome-mark" class="chat-welcome-mark" aria-hidden="true">${avatarHtml(null, { size: 54 })}</div>
  <h1 id="chat-welcome-title">Your conversations, together</h1>
  <p id="chat-welcome-text">A person and an agent share this list. Choose a chat, or start one with an agent.</p>
  <button type="button" id="chat-welcome-start" class="chat-primary" data-action="start">Start a chat</button>
</section>
<section id="chat-thread" class="chat-thread" hidden>
  <header class="chat-head">
    <button type="button" class="chat-back" data-action="back" aria-label="Back to conversations">←</button>
    ${local ? '<button type="button" id="chat-pill" class="chat-pill" data-action="details" title="Open the agent and this conversation"></button>' : ''}
    <button type="button" id="chat-avatar" class="chat-avatar" data-action="details" aria-label="Details"></button>
    <div class="chat-head-text"><h1 id="chat-title" tabindex="-1"></h1><div id="chat-people" class="chat-people"></div><div id="chat-identity" class="chat-identity"></div></div>
    <button type="button" class="chat-quiet" data-action="details">Details</button>
    <div class="chat-menu-wrap">
      <button type="button" class="chat-quiet chat-menu-button" data-action="menu" aria-haspopup="true" aria-expanded="false" aria-label="Conversation options">⋯</button>
      <div id="chat-options" class="chat-menu" role="menu" hidden>
        <button type="button" role="menuitem" data-action="menu-pin">Pin</button>
        <button type="button" role="menuitem" data-action="menu-rename">Rename</button>
        <button type="button" role="menuitem" data-action="menu-json">Export JSON</button>
        <button type="button" role="menuitem" data-action="menu-markdown">Export Markdown</button>
        <button type="button" role="menuitem" class="danger" data-action="menu-delete">Delete conversation</button>
      </div>
    </div>
  </header>
  <p id="chat-continues" class="chat-continues" hidden></p>
  <form id="chat-title-form" class="chat-title-form" hidden>
    <label for="chat-title-input">Conversation title</label>
    <input id="chat-title-input" maxlength="200" required>
    <button type="submit" class="chat-primary">Save title</button>
    <button type="button" class="chat-quiet" data-action="cancel-title">Cancel</button>
  </form>
  <div id="chat-history" class="chat-history">
    <button type="button" id="chat-earlier" class="chat-quiet chat-earlier" data-action="earlier" hidden>Earlier messages</button>
    <div id="chat-messages" class="chat-messages"></div>
    <p id="chat-working" class="chat-working" hidden></p>
    <div id="chat-jobs" class="chat-jobs"></div>
  </div>
  <div id="chat-picker" class="chat-picker" role="dialog" aria-labelledby="chat-picker-title" hidden>
    <div class="chat-picker-head"><h2 id="chat-picker-title">Reference a Memory record</h2><button type="button" class="chat-quiet" data-action="close-picker" aria-label="Close">×</button></div>
    <p class="chat-hint">The message keeps its title and revision. Opening the link shows the record as it is now.</p>
    <div id="chat-picker-list"></div>
    <button type="button" id="chat-picker-more" class="chat-quiet" data-action="picker-more" hidden>More records</button>
  </div>
  <div id="chat-reply" class="chat-reply-bar" hidden><span id="chat-reply-text"></span><button type="button" class="chat-quiet" data-action="clear-reply">Clear reply</button></div>
  <div id="chat-readonly" class="chat-readonly" hidden>
    <p id="chat-readonly-note"></p>
    <select id="chat-follow-agent" aria-label="Agent for the follow-up"></select>
    <button type="button" class="chat-primary" data-action="follow-up">Ask a follow-up</button>
  </div>
  <div id="chat-compose" class="chat-compose">
    <div id="chat-refs" class="chat-refs"></div>
    <div class="chat-compose-row">
      <button type="button" id="chat-add-ref" class="chat-add-ref" data-action="add-ref" aria-label="Reference Memory" title="Reference Memory"><span class="ui-plus">＋</span></button>
      <textarea id="chat-input" rows="1" placeholder="Type a message" aria-label="Message"></textarea>
      <button type="button" id="chat-send" class="chat-send" data-action="send">Send</button>
    </div>
    <p class="chat-compose-foot"><span id="chat-unsent" class="chat-unsent" hidden>Not sent yet.</span><span class="chat-hint">Enter to send · Shift + Enter for a new line</span></p>
  </div>
</section>
<aside id="chat-details" class="chat-details" hidden>
  <div class="chat-details-head"><h2>Details</h2><button type="button" class="chat-quiet" data-action="close-details" aria-label="Close details">×</button></div>
  <div id="chat-details-body" class="chat-details-body"></div>
</aside>
</div>`;
}

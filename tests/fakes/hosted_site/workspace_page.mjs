// The hosted site's page under /elvast/, as the desktop's additions read it.
// Signed in, it shows the navigation toggle (`navigation-toggle`) that opens
// the navigation panel (`navigation-panel`) of the applications, and the
// account area (`account-actions`); the fragment's `app=` chooses the
// application. Chat lists the account's conversations, creates and renames
// them with the notices "Conversation created." and "Conversation renamed.",
// and keeps a draft in its message box until Send. The page's style and
// script are files of the site, since its security policy allows no inline
// style or script.
import { corvanaHostScript } from './corvana_host.mjs';

/** The site's security policy for its page: nothing inline, nothing from elsewhere. */
export const PAGE_POLICY = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:";

const APPS = [
  ['memory', 'Memory'], ['chat', 'Chat'], ['agents', 'Agents'], ['canvas', 'Canvas'], ['compute', 'Devices'],
  ['corvana', 'Corvana'], ['server', 'Server'], ['people', 'People'], ['apps', 'Apps'],
];

const escape = (text) => String(text).replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);

export function pageHtml(signedIn, email) {
  const who = signedIn ? `Signed in as ${escape(email)}` : 'Signed out';
  const links = APPS.map(([app, name]) => `<a href="#app=${app}" data-app="${app}">${name}</a>`).join('');
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Quorvel workspace</title>
<link rel="stylesheet" href="/elvast/site/page.css"><script type="module" src="/elvast/site/page.js"></script></head>
<body data-signed-in="${signedIn ? 1 : 0}"><header>
<button type="button" id="navigation-toggle" aria-label="Applications" aria-controls="navigation-panel" aria-expanded="false"${signedIn ? '' : ' hidden'}><span></span></button>
<h1 data-workspace-name>Quorvel workspace</h1>
<div id="account-actions"><span id="who">${who}</span>
<button type="button" id="sign-in"${signedIn ? ' hidden' : ''}>Sign in</button><button type="button" id="sign-out"${signedIn ? '' : ' hidden'}>Sign out</button></div></header>
${signedIn ? `<nav id="navigation-panel" aria-label="Applications" hidden>${links}</nav>` : ''}
<main></main>
<p id="notice" role="status"></p>
</body></html>`;
}

export const PAGE_STYLE = `
body { margin: 0; font: 15px system-ui, sans-serif; color: #1d2a22; background: #f7f8f5; }
header { display: flex; align-items: center; gap: 14px; padding: 14px 28px; background: #fff; border-bottom: 1px solid #dde3da; }
h1 { margin: 0; font-size: 19px; flex: 1; }
#account-actions { display: flex; align-items: center; gap: 10px; }
#who { color: #5a6b60; }
button { font: inherit; padding: 7px 14px; border-radius: 8px; border: 1px solid #b8c4b6; background: #fff; cursor: pointer; }
[hidden] { display: none !important; }
#navigation-toggle { width: 38px; height: 34px; padding: 0; display: grid; place-items: center; }
#navigation-toggle span, #navigation-toggle span::before, #navigation-toggle span::after { display: block; width: 16px; height: 2px; background: #1d2a22; position: relative; content: ""; }
#navigation-toggle span::before { position: absolute; top: -5px; }
#navigation-toggle span::after { position: absolute; top: 5px; }
#navigation-panel { position: fixed; top: 63px; left: 0; bottom: 0; width: 220px; padding: 12px; background: #fff; border-right: 1px solid #dde3da; box-shadow: 4px 0 16px rgba(0, 0, 0, 0.06); display: flex; flex-direction: column; gap: 2px; z-index: 2; }
#navigation-panel a { padding: 8px 12px; border-radius: 8px; color: inherit; text-decoration: none; }
#navigation-panel a:hover, #navigation-panel a[aria-current] { background: #eef2ec; }
main { padding: 28px; }
main:has(#app-host), main:has(.chat) { padding: 0; }
.developer { display: block; padding: 10px 28px 0; color: #5a6b60; }
#notice { position: fixed; top: 76px; left: 50%; transform: translateX(-50%); margin: 0; padding: 10px 16px; border-radius: 8px; background: #1d2a22; color: #fff; }
#notice:empty { display: none; }
.chat { display: grid; grid-template-columns: 260px 1fr; min-height: calc(100vh - 64px); }
.chat-list { padding: 16px; border-right: 1px solid #dde3da; background: #fbfcfa; }
.chat-list ul { list-style: none; margin: 14px 0 0; padding: 0; }
.chat-list a { display: block; padding: 7px 10px; border-radius: 8px; color: inherit; text-decoration: none; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.chat-list a[aria-current] { background: #e6ede3; }
.chat-thread { display: flex; flex-direction: column; padding: 16px 24px; gap: 12px; }
.chat-thread > header { padding: 0; border: 0; background: none; }
.chat-thread h2 { margin: 0; font-size: 18px; flex: 1; }
.rename { display: flex; gap: 8px; }
.rename input { flex: 1; font: inherit; padding: 6px 10px; border: 1px solid #b8c4b6; border-radius: 8px; }
.messages { flex: 1; margin: 0; padding: 0; list-style: none; color: #5a6b60; }
.compose { display: flex; gap: 8px; align-items: flex-end; }
.compose textarea { flex: 1; min-height: 70px; font: inherit; padding: 8px 10px; border: 1px solid #b8c4b6; border-radius: 8px; resize: vertical; }
.empty { color: #5a6b60; }
`;

export function pageScript(options = {}) {
  return `
const signedIn = document.body.dataset.signedIn === '1';
const main = document.querySelector('main');
const toggle = document.getElementById('navigation-toggle');
const panel = document.getElementById('navigation-panel');
const notice = document.getElementById('notice');
const element = (tag, props = {}, ...children) => { const made = Object.assign(document.createElement(tag), props); made.append(...children); return made; };
const say = (text) => { notice.textContent = text; };
const route = () => new URLSearchParams(location.hash.slice(1));
const api = async (path, options = {}) => {
  const answer = await fetch('/elvast/api/' + path, { method: options.method || 'GET', credentials: 'same-origin',
    headers: options.body ? { 'Content-Type': 'application/json' } : {}, body: options.body && JSON.stringify(options.body) });
  if (!answer.ok) throw new Error((await answer.json().catch(() => ({}))).error || 'The site could not do that.');
  return answer.json();
};

toggle.addEventListener('click', () => {
  if (!panel) return;
  const open = panel.hidden;
  panel.hidden = !open;
  toggle.setAttribute('aria-expanded', String(open));
});
panel?.addEventListener('click', (event) => { if (event.target.closest('a')) toggle.click(); });

document.getElementById('sign-in').addEventListener('click', async () => {
  await fetch('/elvast/test/sign-in', { method: 'POST', credentials: 'same-origin' });
  location.reload();
});
// Signing out goes through the gateway's logout address, as on the real site.
document.getElementById('sign-out').addEventListener('click', () => { location.href = '/cdn-cgi/access/logout'; });

${corvanaHostScript(options)}

// Chat: the conversation list, and the open conversation with its title,
// rename form and message box; nothing is sent before Send.
let chatList = null;
async function showChat() {
  const conversation = route().get('conversation');
  if (!chatList) {
    const create = element('button', { type: 'button', textContent: 'New conversation' });
    create.dataset.action = 'new-conversation';
    create.addEventListener('click', async () => {
      const made = await api('chat/conversations', { method: 'POST', body: {} });
      await openConversation(made.id);
      say('Conversation created.');
    });
    chatList = element('ul');
    const thread = element('article', { className: 'chat-thread' });
    main.replaceChildren(element('section', { className: 'chat' }, element('aside', { className: 'chat-list' }, create, chatList), thread));
  }
  await listConversations(conversation);
  const thread = main.querySelector('.chat-thread');
  if (!conversation) {
    delete thread.dataset.id;
    thread.replaceChildren(element('p', { className: 'empty', textContent: 'Choose a conversation or start a new one.' }));
    return;
  }
  // The address's change and the page's own call both come here: one load serves both.
  if (thread.dataset.id !== conversation) thread.loading = showConversation(thread, conversation);
  await thread.loading;
}

async function listConversations(current) {
  const { conversations } = await api('chat/conversations');
  chatList.replaceChildren(...conversations.map(({ id, title }) => {
    const link = element('a', { href: '#app=chat&conversation=' + id, textContent: title });
    if (id === current) link.setAttribute('aria-current', 'page');
    return element('li', {}, link);
  }));
}

async function openConversation(id) {
  location.hash = 'app=chat&conversation=' + id;
  await showChat();
}

async function showConversation(thread, id) {
  thread.dataset.id = id;
  const title = element('h2', { textContent: 'Loading conversation…' });
  title.dataset.conversationTitle = '';
  thread.replaceChildren(element('header', {}, title));
  const conversation = await api('chat/conversations/' + id);
  if (thread.dataset.id !== id) return;
  title.textContent = conversation.title;
  const rename = element('button', { type: 'button', textContent: 'Rename' });
  rename.dataset.action = 'rename-conversation';
  const name = element('input', { name: 'conversation-title', ariaLabel: 'Conversation title', required: true });
  const renameForm = element('form', { className: 'rename', hidden: true }, name, element('button', { textContent: 'Save' }));
  rename.addEventListener('click', () => { name.value = title.textContent; renameForm.hidden = false; name.focus(); });
  renameForm.addEventListener('submit', async (event) => {
    event.preventDefault();
    const renamed = await api('chat/conversations/' + id, { method: 'PATCH', body: { title: name.value } });
    title.textContent = renamed.title;
    renameForm.hidden = true;
    await listConversations(id);
    say('Conversation renamed.');
  });
  const messages = element('ol', { className: 'messages' }, ...conversation.messages.map((text) => element('li', { textContent: text })));
  // The draft is what the page's own code saw typed, as in the real Chat.
  let draft = '';
  const box = element('textarea', { name: 'message', placeholder: 'Message', ariaLabel: 'Message' });
  box.addEventListener('input', () => { draft = box.value; });
  const compose = element('form', { className: 'compose' }, box, element('button', { textContent: 'Send' }));
  compose.addEventListener('submit', async (event) => {
    event.preventDefault();
    if (!draft.trim()) return;
    await api('chat/conversations/' + id + '/messages', { method: 'POST', body: { text: draft } });
    messages.append(element('li', { textContent: draft }));
    box.value = draft = '';
  });
  thread.firstElementChild.append(rename);
  thread.append(renameForm, messages, compose);
}

function showApp(app) {
  const name = panel?.querySelector('[data-app="' + app + '"]')?.textContent;
  main.replaceChildren(element('h2', { textContent: name || 'Quorvel workspace' }),
    element('p', { textContent: app === 'memory' ? 'Memory on the company server.' : 'Nothing here yet.' }));
}

let shownApp = null;
function render() {
  const app = route().get('app') || 'memory';
  for (const link of panel?.querySelectorAll('a') ?? []) link.toggleAttribute('aria-current', link.dataset.app === app);
  // An application keeps the rest of the fragment to itself.
  if (app === shownApp && app !== 'chat') return;
  if (app !== shownApp) chatList = null;
  shownApp = app;
  if (app === 'corvana') mountCorvana(main, signedIn);
  else if (!signedIn) main.replaceChildren(element('p', { textContent: 'Sign in to use the workspace.' }));
  else if (app === 'chat') showChat().catch((error) => say(error.message));
  else showApp(app);
}
addEventListener('hashchange', render);
render();
`;
}

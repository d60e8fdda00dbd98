// @ts-check
// Starting the page (this computer's part first, then the list and the
// conversation the route or the main agent names) and the poll that keeps
// it current.
import { besideModule } from '../../../../shared/module_address.js';
import { avatarHtml, belongsTo } from '../../identity.js';
import { TITLE_MAX } from './common.js';

/** @param {any} ctx the page's shared state, elements and parts */
export function startPart(ctx) {
  const { S, host, $, input, shell, local } = ctx;

  async function poll() {
    if (S.disposed || S.busy || S.polling) return;
    if (shell.visible?.() === false || document.hidden) return;
    S.polling = true;
    try {
      await shell.validateSession?.();
      if (S.disposed) return;
      await ctx.resync();
      if (!local) await ctx.loadRuns();
      await ctx.mergeList();
      S.pollCount += 1;
      if (local && S.pollCount % 5 === 0) await ctx.loadAgents();
    } catch (error) {
      ctx.failed(error);
    } finally {
      S.polling = false;
    }
  }

  async function start() {
    try {
      if (local) {
        $('chat-sidebar').setAttribute('aria-label', 'Agents and conversations');
        // This computer's part is a script of its own beside the page's, loaded only here.
        const module = await import(besideModule('./local.js', import.meta.url));
        if (S.disposed) return;
        ctx.localPart = module.attach(host, shell, {
          current: () => S.conversation,
          changed: () => ctx.resync().catch(ctx.failed),
          notice: ctx.notice,
          messages: () => S.messages,
          keepingEnd: (/** @type {() => void} */ draw) => ctx.keepingEnd(draw),
          focusComposer: () => ctx.focusComposer(),
          openDetails: (/** @type {string} */ section) => {
            ctx.setDetails(true);
            if (section) ctx.localPart?.inspectorOpened?.(section);
          },
          agents: () => S.agents,
          reloadAgents: () => ctx.loadAgents(),
          open: (/** @type {string} */ id) => ctx.open(id),
        });
        await ctx.loadAgents().catch(ctx.failed);
        drawWelcome();
      }
      await ctx.loadList();
      const route = shell.route?.() ?? {};
      if (local && route.draft && !route.conversation) {
        const draft = String(route.draft);
        const main = S.agents.find((a) => a.main);
        await ctx.act(() => ctx.createConversation(draft.slice(0, TITLE_MAX), main?.id ?? null, false));
        input.value = draft;
        ctx.growInput();
        return;
      }
      let first = route.conversation ?? null;
      if (!first && local) {
        const main = S.agents.find((a) => a.main);
        const ordered = ctx.shownConversations().filter((c) => !c.readOnly);
        first = (main ? ordered.find((c) => belongsTo(c, main.id)) : ordered[0])?.id ?? null;
      }
      if (first) await ctx.open(first, { force: true, fromRoute: !!route.conversation });
      else ctx.drawList();
    } catch (error) {
      ctx.failed(error);
    }
  }

  function drawWelcome() {
    const main = S.agents.find((a) => a.main && a.status !== 'archived');
    if (!main) return;
    $('chat-welcome-title').textContent = `Talk to ${main.name}`;
    $('chat-welcome-text').textContent = `${main.name} keeps your notes and decisions in Memory and puts what matters on your new tab. Your other agents are in the sidebar.`;
    $('chat-welcome-start').textContent = 'Start a conversation';
    $('chat-welcome-mark').innerHTML = avatarHtml(main, { size: 54, state: 'none' });
  }

  return { poll, start };
}

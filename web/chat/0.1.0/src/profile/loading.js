// @ts-check
// What the profile reads: the agent's Memory page, the tools and skills it
// is offered, the engines it may answer with, and its conversations.
import { modelsFrom } from '../providers.js';

/** @param {any} ctx the profile's state, elements and parts */
export function loadingPart(ctx) {
  const { R, api, failed, saves } = ctx;

  async function loadPage() {
    const number = ++R.load;
    const agent = R.agent;
    const since = saves.mark();
    try {
      const link = await api.agentPage(agent.id);
      const page = await api.record(link.pageId);
      // The same agent's record is refreshed as the page polls; only another agent or a newer load makes this answer stale.
      if (number !== R.load || agent.id !== R.agent?.id) return;
      R.page = { id: link.pageId, folderId: link.folderId, title: page.title ?? link.title, revision: page.revision };
      R.blocks = saves.loaded(page.children ?? [], since);
      ctx.draw();
    } catch (error) {
      if (number === R.load) failed(error);
    }
  }

  async function loadGrants() {
    try {
      const tools = await api.tools();
      const server = await api.server().catch(() => null);
      const mine = (tools?.agents ?? []).find((/** @type {any} */ a) => a.id === R.agent?.id);
      const offered = new Set(mine?.tools ?? []);
      R.grants = { tools: (tools?.tools ?? []).filter((/** @type {any} */ t) => offered.has(t.name)) };
      R.skills = (server?.skills ?? []).filter((/** @type {any} */ s) => (s.tools ?? []).every((/** @type {string} */ t) => offered.has(t))
        && (!s.curatorOnly || mine?.curator));
    } catch {
      R.grants = { tools: [] };
      R.skills = [];
    }
    ctx.draw();
  }

  async function loadEngines() {
    const [catalogue, status] = await Promise.all([
      api.models().catch(() => null), api.chatgptStatus().catch(() => null),
    ]);
    const claude = modelsFrom((catalogue?.models ?? []).filter((/** @type {any} */ m) => !m.provider || m.provider === 'claude-code'), 'claude-code');
    let chatgpt = [];
    if (status?.signedIn) chatgpt = modelsFrom(await api.chatgptModels().catch(() => []), 'chatgpt');
    R.engines = { claude, chatgpt, signedIn: !!status?.signedIn };
    ctx.draw();
  }

  async function loadInbox() {
    try {
      const answer = await api.conversations({ agent: R.agent.id });
      R.inbox = answer?.conversations ?? [];
    } catch (error) {
      R.inbox = [];
      failed(error);
    }
    ctx.draw();
  }

  async function reloadAgent() {
    const answer = await api.agent(R.agent.id);
    R.agent = answer?.agent ?? answer;
  }

  return { loadPage, loadGrants, loadEngines, loadInbox, reloadAgent };
}

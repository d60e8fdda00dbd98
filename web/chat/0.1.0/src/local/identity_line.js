// @ts-check
// The line under the conversation's title that says who answers it and
// how: Claude Code on this computer or the person's ChatGPT plan, the
// chosen model, and the project it continues.

/** @param {any} ctx this computer's part: its state, elements and parts */
export function identityLinePart(ctx) {
  const { L, page, identity } = ctx;

  function agentOf() {
    const c = L.conversation;
    return page.agents().find((a) => a.id === c?.agentId) ?? null;
  }

  function providerOf() {
    return L.conversation?.model?.provider || agentOf()?.personality?.provider || '';
  }

  function drawIdentity() {
    if (L.claudeFound === null || !L.conversation) {
      identity.textContent = '';
      return;
    }
    const chosen = L.conversation.model?.chosen;
    let text;
    if (providerOf() === 'chatgpt') {
      text = `Answers with your ChatGPT plan${chosen ? ` · model ${chosen}` : ''} · builds with Claude Code on this computer`;
    } else if (L.claudeFound) {
      text = `Answers and works with Claude Code as signed in on this computer${chosen ? ` · model ${chosen}` : ''} · everything stays on this computer`;
    } else {
      text = 'Claude Code was not found on this computer: install and sign it in to get answers here';
    }
    if (L.conversation.projectId) text += ` · project ${L.conversation.projectName || L.conversation.projectId}`;
    identity.textContent = text;
  }

  return { providerOf, drawIdentity };
}

// @ts-check
// The agent's settings, each stored on its Canvas, and its board of Memory
// sources opened in place.

/** @param {any} ctx the profile's state, elements and parts */
export function settingsPart(ctx) {
  const { R, shell, api, notice, options } = ctx;

  /** @param {string} setting @param {any} value */
  async function saveSetting(setting, value) {
    const a = R.agent;
    const canvasId = a.canvasId ?? a.personality?.canvasId;
    const post = async (/** @type {string} */ name, /** @type {any} */ v) => {
      const canvas = await api.canvas(canvasId);
      const revision = canvas?.revision ?? canvas?.canvas?.revision;
      let stored = v;
      if (name === 'access') {
        const card = (canvas?.cards ?? canvas?.canvas?.cards ?? []).find((/** @type {any} */ c) => c.setting === 'access');
        stored = { ...(card?.value && typeof card.value === 'object' ? card.value : {}), memory: v };
      }
      if (name === 'model') stored = String(v).trim();
      await api.putSetting(canvasId, revision, name, stored);
    };
    await post(setting, value);
    if (setting === 'provider') await post('model', '');
    await ctx.reloadAgent();
    await ctx.loadGrants();
    if (setting === 'instructions') R.instructionsDraft = null;
    ctx.draw();
    options.onChange?.();
    if (setting === 'provider') notice(value === 'chatgpt' ? `${a.name} answers with ChatGPT in new conversations and turns.` : `${a.name} answers with Claude Code in new conversations and turns.`);
    else if (setting === 'access') notice(value === 'write' ? `${a.name} may now write to Memory in new turns.` : 'Memory access changed for new turns.');
    else if (setting === 'instructions') notice('Instructions saved to the agent’s Canvas.');
  }

  async function toggleBoard() {
    if (R.board) {
      if (R.board.controller?.canClose && !(await R.board.controller.canClose())) return;
      R.board.controller?.destroy?.();
      R.board = null;
      ctx.draw();
      return;
    }
    const slot = document.createElement('div');
    slot.className = 'profile-board';
    R.board = { slot, controller: null };
    ctx.draw();
    try {
      R.board.controller = await shell.embed('canvas', slot, {
        anchor: { kind: 'agent', id: R.agent.id },
        height: 360,
        openRecord: (/** @type {string} */ id, /** @type {any} */ focus) => shell.openApplication?.('memory', { record: id, ...(focus ? { focus } : {}) }),
        onChange: async () => { await ctx.reloadAgent(); ctx.draw(); options.onChange?.(); },
      });
    } catch (error) {
      slot.textContent = /** @type {any} */ (error)?.message || 'The board could not be opened.';
    }
  }

  return { saveSetting, toggleBoard };
}

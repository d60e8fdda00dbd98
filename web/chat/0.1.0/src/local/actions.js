// @ts-check
// The buttons of this computer's part: one action at a time, each named
// by its button, and the conversation read again after it.

/** @param {any} ctx this computer's part: its state, elements and parts */
export function actionsPart(ctx) {
  const { L, host, shell, page, api, section, jobsBox, inspector } = ctx;

  /** @param {() => Promise<any>} action */
  async function act(action) {
    if (L.busy || L.disposed) return;
    L.busy = true;
    setBusy(true);
    // What the notice said was about the last action; this one says its own.
    page.notice('');
    try {
      await action();
    } catch (error) {
      page.notice(/** @type {any} */ (error)?.message || 'Please try again.', true);
    } finally {
      L.busy = false;
      setBusy(false);
    }
  }

  /** @param {boolean} busy */
  function setBusy(busy) {
    for (const root of [section, jobsBox, inspector, ...host.querySelectorAll('.chat-decor')]) {
      for (const b of root.querySelectorAll('button')) /** @type {HTMLButtonElement} */ (b).toggleAttribute('data-busy', busy);
      root.classList.toggle('chat-local-busy', busy);
    }
  }

  async function afterAction() {
    await ctx.refreshJobs();
    await page.changed();
  }

  /** @param {MouseEvent} event */
  function onClick(event) {
    const button = /** @type {HTMLElement | null} */ (/** @type {HTMLElement} */ (event.target).closest('[data-local]'));
    if (!button || !host.contains(button) || L.disposed) return;
    if (L.busy && button.tagName === 'BUTTON') return;
    const d = button.dataset;
    const id = L.conversationId;
    const job = L.jobs.find((v) => v.job.id === d.job)?.job;
    switch (d.local) {
      case 'project': closeMenu(); page.openDetails('project'); break;
      case 'models': closeMenu(); page.openDetails('models'); break;
      case 'run': closeMenu(); ctx.openForm('work'); break;
      case 'consult': closeMenu(); ctx.openForm('consult'); break;
      case 'close-form': ctx.closeForm(); break;
      case 'stop-job': act(async () => { await api.stopJob(id, d.job); await afterAction(); }); break;
      case 'resume-job': act(async () => { await api.resumeJob(id, d.job); await afterAction(); }); break;
      case 'open-release': act(() => ctx.openRelease(job ?? { id: d.job })); break;
      case 'decide': act(async () => { await api.answerJob(id, d.job, { requestId: d.request, decision: d.decision }); await afterAction(); }); break;
      case 'answer': act(async () => {
        const answers = {};
        for (const field of host.querySelectorAll(`textarea[data-request="${CSS.escape(d.request ?? '')}"]`)) {
          answers[/** @type {HTMLElement} */ (field).dataset.question ?? ''] = /** @type {HTMLTextAreaElement} */ (field).value;
        }
        await api.answerJob(id, d.job, { requestId: d.request, answers });
        for (const field of host.querySelectorAll(`textarea[data-request="${CSS.escape(d.request ?? '')}"]`)) /** @type {HTMLTextAreaElement} */ (field).value = '';
        await afterAction();
      }); break;
      case 'retry-turn': act(async () => { await api.retryTurn(id, d.turn); await afterAction(); }); break;
      case 'stop-turn': act(async () => { await api.stopTurn(id, d.turn); await afterAction(); }); break;
      case 'allow-work': act(async () => { await api.allowWork(id, d.turn); await afterAction(); }); break;
      case 'decline-work': act(async () => { await api.declineWork(id, d.turn); await afterAction(); }); break;
      case 'activity': ctx.readLog(d.job ?? ''); break;
      case 'corvana': shell.openApplication?.('corvana', { project: d.project ?? '' }); break;
      case 'record': shell.openRecord?.(d.id); break;
      case 'context': ctx.context(d.turn ?? ''); break;
      case 'submit-work': act(ctx.submitWork); break;
      case 'submit-consult': act(ctx.submitConsult); break;
      case 'use-model': act(ctx.saveModel); break;
      case 'check-model': act(ctx.checkModel); break;
      case 'use-project': act(ctx.saveProject); break;
      default: break;
    }
  }

  function closeMenu() {
    /** @type {HTMLElement} */ (host.querySelector('#chat-options')).hidden = true;
  }

  return { act, afterAction, onClick };
}

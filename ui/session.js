// The tab session of one window: its tabs and which one is shown, kept as the
// saved window value { session: { version: 2, tabs, active } }.
(function () {
  "use strict";

  function emptySession() {
    return { version: 2, tabs: [], active: null };
  }

  // A stored value the page can trust, or a fresh session.
  function restore(saved) {
    const session = saved && saved.session;
    if (!session || session.version !== 2 || !Array.isArray(session.tabs)) return emptySession();
    return { version: 2, tabs: session.tabs.slice(), active: session.active ?? null };
  }

  window.ElvastTabs = { emptySession, restore };
})();

// The marketplace panel: lists what can be added to Elvast and acts on an entry.
(function () {
  "use strict";

  async function show(host, panel) {
    panel.replaceChildren();
    const title = document.createElement("h1");
    title.textContent = "Marketplace";
    panel.append(title);
    try {
      const catalog = await host.invoke("marketplace_catalog");
      for (const entry of catalog.entries ?? []) {
        const row = document.createElement("p");
        row.className = "marketplace-entry";
        row.textContent = entry.name ?? entry.id;
        panel.append(row);
      }
    } catch (reason) {
      const note = document.createElement("p");
      note.className = "status error";
      note.textContent = String(reason);
      panel.append(note);
    }
  }

  window.ElvastMarketplace = { show };
})();

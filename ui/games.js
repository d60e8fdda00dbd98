// The Games panel of the chrome page: started by the browser script with the
// host object through which it calls commands.
(function () {
  "use strict";

  function start(host) {
    const panel = document.getElementById("games-panel");
    if (!panel) return;
    panel.replaceChildren();
    const title = document.createElement("h1");
    title.textContent = "Games";
    panel.append(title);
    const note = document.createElement("p");
    note.className = "status";
    note.textContent = host.gamesEnabled ? "Games is installed." : "Games is not installed.";
    panel.append(note);
  }

  window.ElvastGames = { start };
})();

// What the Games page's buttons do: play, leave, return to the kept pack,
// sign out, look for a new pack, install the extension and switch tabs; each
// ends with a fresh status.
import { $, commands } from "./bridge.js";
import { openTab, refresh } from "./refresh.js";
import { renderStage } from "./stage.js";
import { page } from "./state.js";
import { setLine } from "./text.js";

async function refreshAfter(button, work) {
  if (button) button.disabled = true;
  try {
    await work();
  } finally {
    await refresh().catch(() => {});
  }
}

export function wireActions() {
  $("play").addEventListener("click", async () => {
    $("play").disabled = true;
    try {
      page.room = await commands.play();
    } catch (reason) {
      page.room = { phase: "idle", last: { outcome: "failed", message: String(reason) } };
    }
    renderStage();
  });

  $("leave").addEventListener("click", () => refreshAfter($("leave"), () => commands.leaveRoom().catch(() => {})));

  async function usePrevious() {
    $("previous").disabled = true;
    await refreshAfter(null, async () => {
      try {
        await commands.usePrevious();
        page.room = { phase: "idle" };
        setLine($("update-message"), "Switched versions. The other one is kept.", "good");
      } catch (reason) {
        setLine($("update-message"), String(reason), "bad");
      }
    });
  }
  $("previous").addEventListener("click", usePrevious);
  $("stage-previous").addEventListener("click", usePrevious);

  $("sign-out").addEventListener("click", () =>
    refreshAfter($("sign-out"), () => commands.signOut().catch((reason) => setLine($("update-message"), String(reason), "bad"))),
  );

  $("update").addEventListener("click", () =>
    refreshAfter($("update"), async () => {
      setLine($("update-message"), "Checking, downloading and test-starting…");
      let outcome;
      try {
        outcome = await commands.updatePack();
      } catch (reason) {
        outcome = { outcome: "error", message: String(reason) };
      }
      if (outcome.outcome === "installed") {
        setLine($("update-message"), `Installed ${outcome.label} (pack ${outcome.version}). Pack ${outcome.previous} is kept.`, "good");
      } else if (outcome.outcome === "nothing-newer") {
        setLine($("update-message"), "You have the newest pack.");
      } else {
        setLine($("update-message"), `${outcome.message} Still playing pack ${outcome.current ?? "–"}.`, "bad");
      }
    }),
  );

  $("extension-install").addEventListener("click", () =>
    refreshAfter($("extension-install"), async () => {
      try {
        await commands.installExtension();
      } catch (reason) {
        if (page.status?.extension) page.status.extension.installing = { phase: "failed", error: String(reason) };
        renderStage();
      }
    }),
  );

  for (const id of ["sign-in", "identity-sign-in"]) $(id).addEventListener("click", () => openTab("elvast"));
  $("tab-elvast").addEventListener("click", () => openTab("elvast"));
  $("tab-games").addEventListener("click", () => openTab("games"));
}

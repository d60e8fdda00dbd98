// The page's modal count and its dialogs. While anything modal is open the
// program hides the window's tab web views, so the count is told to it when
// it leaves or returns to zero.
import { GROUP_COLOURS, program, S } from "./state.js";
import { $, el } from "./dom.js";
import { showModalKeepingFocus } from "./modal_focus.js";

export function modalOpen() {
  S.modal += 1;
  if (S.modal === 1) program.setModal(true).catch(() => {});
}

export function modalClose() {
  if (S.modal === 0) return;
  S.modal -= 1;
  if (S.modal === 0) program.setModal(false).catch(() => {});
}

export function ask({ title, message, confirm = "OK", cancel = "Cancel", danger = false, notice = false }) {
  return new Promise((resolve) => {
    const dialog = $("ask-dialog");
    $("ask-title").textContent = title;
    $("ask-message").textContent = message;
    const yes = $("ask-confirm");
    const no = $("ask-cancel");
    yes.textContent = confirm;
    yes.classList.toggle("danger", danger);
    no.textContent = cancel;
    no.hidden = notice;
    let answer = false;
    const finish = (value) => {
      answer = value;
      dialog.close();
    };
    yes.onclick = () => finish(true);
    no.onclick = () => finish(false);
    dialog.onclose = () => {
      modalClose();
      resolve(answer);
    };
    modalOpen();
    showModalKeepingFocus(dialog);
    (notice ? yes : no).focus();
  });
}

export const tell = (title, message) => ask({ title, message, notice: true });

export function askName(title, value, colours, colour = "grey") {
  return new Promise((resolve) => {
    const dialog = $("name-dialog");
    const field = $("name-field");
    const swatches = $("name-colours");
    $("name-title").textContent = title;
    field.value = value ?? "";
    let chosen = colour;
    swatches.replaceChildren();
    swatches.hidden = !colours;
    if (colours) {
      for (const id of Object.keys(GROUP_COLOURS)) {
        const swatch = el("button", { type: "button", class: `swatch colour-${id}`, title: id, "aria-label": id, "aria-pressed": String(id === chosen), dataset: { colour: id } });
        swatch.addEventListener("click", () => {
          chosen = id;
          swatches.querySelectorAll(".swatch").forEach((node) => node.setAttribute("aria-pressed", String(node.dataset.colour === id)));
        });
        swatches.append(swatch);
      }
    }
    let answer = null;
    $("name-form").onsubmit = (event) => {
      event.preventDefault();
      answer = { name: field.value.trim(), color: chosen };
      dialog.close();
    };
    $("name-cancel").onclick = () => dialog.close();
    dialog.onclose = () => {
      modalClose();
      resolve(answer);
    };
    modalOpen();
    showModalKeepingFocus(dialog);
    field.focus();
    field.select();
  });
}

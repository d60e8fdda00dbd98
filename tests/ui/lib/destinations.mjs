// Reaching the applications from the shell page as a person does: a new tab,
// then the destination's name typed into its address field and its
// suggestion chosen.
import { tabPage } from './program.mjs';

/** Opens a new tab with the strip's button (unless one shows) and waits until its page shows. */
export async function newTab(shell) {
  if (!(await shell.locator('#new-tab').isVisible())) await shell.locator('#chrome-new').click();
  await shell.locator('#new-tab').waitFor({ state: 'visible' });
}

/**
 * Opens a destination from the address field of a new tab: types `typed`,
 * picks the suggestion that says `hint` and gives the page at `address`, at
 * the size `view`.
 */
export async function openFromAddress(program, shell, { typed, hint, address, view }) {
  await newTab(shell);
  await shell.locator('#chrome-address').fill(typed);
  await shell.locator('#nt-suggest .row', { hasText: hint }).first().click();
  const page = await tabPage(program.browser, address);
  await page.setViewportSize(view);
  return page;
}

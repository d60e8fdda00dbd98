// @ts-check
// The application's stylesheets are files beside its script; each is added
// to the document once, however often the application is mounted. This
// module is bundled into each script it serves, so `import.meta.url` is the
// served script's address, beside the stylesheets.
import { besideModule } from '../../../shared/module_address.js';
import { linkStylesheet } from '../../../shared/stylesheet.js';

/**
 * Adds one of this application's stylesheets to the document once; resolves
 * when it can be drawn with. @param {string} name
 */
export function ensureStylesheet(name) {
  return linkStylesheet(besideModule(name, import.meta.url));
}

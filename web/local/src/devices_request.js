// The Devices window's requests to the program's Devices API: the shared
// JSON request, to `/elvast/<route>`, in the window's own words.
import { request } from '../../shared/http.js';

// Devices work (a sandbox image made, a remote run's folder sent) takes
// minutes where Memory's requests take moments.
const TIMEOUT = 180000;

/** @type {import('../../shared/http.js').FailureWords} */
const DEVICES_WORDS = {
  unreachable: 'Devices on this computer could not be reached.',
  timedOut: 'Devices on this computer did not answer in time.',
  unreadable: 'Devices on this computer gave an unreadable answer.',
  notCompleted: 'Devices on this computer could not complete this request.',
};

/**
 * The request function of a Devices window whose current mount `mounted()`
 * counts: what comes after the window mounted again is refused.
 * @param {() => number} mounted
 */
export function devicesRequest(mounted) {
  return function devicesRequestOf(/** @type {string} */ route, /** @type {import('../../shared/http.js').RequestOptions} */ options = {}) {
    const mount = mounted();
    return request(`/elvast/${route}`, {
      ...options, timeout: options.timeout ?? TIMEOUT, words: DEVICES_WORDS, current: () => mounted() === mount,
    });
  };
}

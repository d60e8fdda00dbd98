// The live editing engine, prebuilt into one module.
export { CollabDoc } from './bundle.js';

import { startProgram, tabPage } from './lib/program.mjs';
const program = await startProgram({ open: 'app:memory' });
try {
  const page = await tabPage(program.browser, 'http://memory.localhost/');
  page.on('response', (r) => console.log(r.status(), r.url()));
  await page.reload();
  await page.waitForTimeout(2000);
  console.log((await page.content()).slice(0, 300));
} finally {
  console.log(program.log().slice(0, 1000));
  await program.stop();
}

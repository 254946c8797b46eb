// jsonc-parser's modify + applyEdits of one server entry into a JSONC file,
// timed in process: prints the mean seconds of one round over `rounds`.
import { readFileSync } from 'node:fs';
import { applyEdits, modify } from 'jsonc-parser';

const [file, rounds] = [process.argv[2], Number(process.argv[3] ?? 200)];
const text = readFileSync(file, 'utf8');
const entry = { command: '/opt/z/zelvane', args: ['mcp'] };
const options = { formattingOptions: { insertSpaces: true, tabSize: 2 } };
applyEdits(text, modify(text, ['mcpServers', 'zelvane'], entry, options));
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) applyEdits(text, modify(text, ['mcpServers', 'zelvane'], entry, options));
console.log(Number(process.hrtime.bigint() - start) / 1e9 / rounds);

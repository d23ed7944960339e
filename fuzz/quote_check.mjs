// Evaluates each literal that the quote target wrote and compares it with its input read
// as UTF-8, the way the page's engine would read the initialization script.
//   node quote_check.mjs PAIRS_FILE
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const lines = readFileSync(process.argv[2], 'utf8').split('\n').filter(Boolean);
let bad = 0;
for (const line of lines) {
  const [input, literal] = line.split(' ');
  const expected = Buffer.from(input, 'hex').toString('utf8');
  const source = Buffer.from(literal ?? '', 'hex').toString('utf8');
  let value;
  try {
    value = vm.runInNewContext(`(${source})`);
  } catch (error) {
    value = error;
  }
  if (value !== expected) {
    bad += 1;
    if (bad <= 5) console.error(`mismatch: input ${input} literal ${source}`);
  }
}
console.log(`${lines.length} literals evaluated, ${bad} wrong`);
process.exit(lines.length > 0 && bad === 0 ? 0 : 1);

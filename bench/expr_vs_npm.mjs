// The expression benchmark of bench/expr_bench.cpp run on the service's own
// library (npm @actions/expressions): the same four expressions against the
// same contexts, for parse + evaluate and for evaluating a tree parsed once.
// Then, given the results of expr_bench (its JSON output), prints one row per
// expression and measure: ours/s, theirs/s and the ratio.
//   node bench/expr_vs_npm.mjs <folder holding node_modules> <expr_bench JSON>
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [moduleDir, oursFile] = process.argv.slice(2);
const { Lexer, Parser, Evaluator, data } = await import(
  pathToFileURL(join(moduleDir, "node_modules/@actions/expressions/dist/index.js")).href
);

// The names and expressions of expr_bench.cpp.
const cases = [
  ["condition", "github.event_name == 'push' && !cancelled()"],
  ["contains_fromJSON", "contains(fromJSON('[\"a\",\"b\"]'), matrix.os)"],
  ["format", "format('{0}-{1}', github.ref, matrix.os)"],
  ["step_output_200_steps", "steps.x.outputs.y"],
];

const str = (s) => new data.StringData(s);
const dict = (entries) => new data.Dictionary(...Object.entries(entries).map(([key, value]) => ({ key, value })));

// The contexts of expr_bench.cpp's makeEvaluator.
function contexts() {
  const steps = {};
  for (let i = 0; i < 199; ++i) {
    steps[`step${i}`] = dict({ outputs: dict({ y: str("value") }), conclusion: str("success"), outcome: str("success") });
  }
  steps.x = dict({ outputs: dict({ y: str("found") }), conclusion: str("success"), outcome: str("success") });
  const github = dict({
    event_name: str("push"),
    ref: str("refs/heads/main"),
    sha: str("0123456789abcdef0123456789abcdef01234567"),
    repository: str("owner/repo"),
    event: dict({ ref: str("refs/heads/main"), commits: new data.Array(dict({ id: str("1") })) }),
  });
  return dict({ github, matrix: dict({ os: str("freebsd") }), steps: dict(steps) });
}

const contextNames = ["github", "matrix", "steps"];
// Stands in for the engine's status function, as in expr_bench.cpp.
const cancelled = { name: "cancelled", minArgs: 0, maxArgs: 0, call: () => new data.BooleanData(false) };
const functions = new Map([["cancelled", cancelled]]);
const context = contexts();

const parse = (expression) => new Parser(new Lexer(expression).lex().tokens, contextNames, [cancelled]).parse();

// Calls per second of CPU time (the process's, as expr_bench counts its
// thread's, so that other work on the machine counts less) of fn: a warm-up
// for the compiler, then the best of three runs of about a second each, as
// expr_vs_npm.sh takes the best of expr_bench's repetitions.
function rate(fn) {
  let sink = 0;
  const cpuSeconds = (usage) => (usage.user + usage.system) / 1e6;
  const warmUntil = performance.now() + 300;
  while (performance.now() < warmUntil) for (let i = 0; i < 1000; ++i) sink ^= fn() ? 1 : 0;
  let best = 0;
  for (let run = 0; run < 3; ++run) {
    let calls = 0;
    const start = process.cpuUsage();
    let used = 0;
    while (used < 1) {
      for (let i = 0; i < 1000; ++i) sink ^= fn() ? 1 : 0;
      calls += 1000;
      used = cpuSeconds(process.cpuUsage(start));
    }
    best = Math.max(best, calls / used);
  }
  globalThis.benchmarkSink = sink;
  return best;
}

const theirs = {};
for (const [name, expression] of cases) {
  const tree = parse(expression);
  const evaluator = new Evaluator(tree, context, functions);
  theirs[`BM_ParseAndEvaluate/${name}`] = rate(() => new Evaluator(parse(expression), context, functions).evaluate());
  theirs[`BM_EvaluateParsed/${name}`] = rate(() => evaluator.evaluate());
}

const ours = {};
for (const run of JSON.parse(readFileSync(oursFile, "utf8")).benchmarks) {
  if (run.run_type === "aggregate") continue;
  const name = run.run_name ?? run.name;
  ours[name] = Math.max(ours[name] ?? 0, run.items_per_second);
}

const human = (n) => (n >= 1e6 ? `${(n / 1e6).toFixed(2)}M` : `${(n / 1e3).toFixed(0)}k`);
const rows = [["expression", "measure", "ours/s", "npm/s", "ratio"]];
for (const [measure, prefix] of [
  ["parse+evaluate", "BM_ParseAndEvaluate"],
  ["evaluate", "BM_EvaluateParsed"],
]) {
  for (const [name] of cases) {
    const a = ours[`${prefix}/${name}`];
    const b = theirs[`${prefix}/${name}`];
    rows.push([name, measure, a ? human(a) : "-", human(b), a ? `${(a / b).toFixed(2)}x` : "-"]);
  }
}
const widths = rows[0].map((_, i) => Math.max(...rows.map((row) => row[i].length)));
for (const row of rows) console.log(row.map((cell, i) => cell.padEnd(widths[i])).join("  ").trimEnd());

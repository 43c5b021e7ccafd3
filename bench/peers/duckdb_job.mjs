// duckdb_job.mjs: the benchmark jobs written as a DuckDB user would write them.
//
// usage: node duckdb_job.mjs JOB INPUT OUTPUT [THREADS]
//   JOB      nulls    10 % of all cells (an exact count, random cells) become null
//            balance  every class (last column) gets the same total weight, written as an
//                     extra last column "w"
//            combine  equal rows are combined, counted as weights, then the classes balanced
//   THREADS  0 or missing: DuckDB's default (all cores)
// Reads INPUT as a space-separated table with a header, all columns as text, and writes a
// space-separated table with a header to OUTPUT, nulls as "?". Rows need not keep their order.
// The package @duckdb/node-api is found through NODE_PATH (bench/run installs it outside the
// repository).

import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { DuckDBInstance } = require("@duckdb/node-api");

const [job, input, output, threadArg = "0"] = process.argv.slice(2);
if (!["nulls", "balance", "combine"].includes(job) || !input || !output) {
  console.error("usage: node duckdb_job.mjs nulls|balance|combine INPUT OUTPUT [THREADS]");
  process.exit(2);
}
const threads = Number(threadArg);

const str = (s) => "'" + s.replaceAll("'", "''") + "'";
const ident = (s) => '"' + s.replaceAll('"', '""') + '"';

const instance = await DuckDBInstance.create(":memory:");
const con = await instance.connect();
const run = (sql) => con.run(sql);
if (threads > 0) await run(`SET threads = ${threads}`);

const source = `read_csv(${str(input)}, delim = ' ', header = true, all_varchar = true)`;
const sink = `(FORMAT csv, DELIMITER ' ', HEADER true, NULLSTR '?', QUOTE '')`;

if (job === "nulls") {
  // The rowid of a stored table numbers the rows in file order; a cell is row * columns +
  // column. DuckDB's reservoir sample of an exact size is slow for millions of rows, so a
  // Bernoulli draw of a little more than the share, in parallel over the table, is cut to the
  // exact count at random; the null cells are folded into one bit mask per row.
  await run(`CREATE TABLE t AS SELECT * FROM ${source}`);
  const cols = (await con.runAndReadAll("SELECT name FROM pragma_table_info('t')"))
    .getRows()
    .map((r) => r[0]);
  const rows = Number((await con.runAndReadAll("SELECT count(*) FROM t")).getRows()[0][0]);
  const k = cols.length;
  const count = Math.round(0.1 * rows * k);
  const share = Math.min(1, 0.1 * 1.05 + 50 / (rows * k));
  await run(`SELECT setseed(0.5)`);
  await run(`CREATE TABLE cells AS SELECT cell FROM (
               SELECT t.rowid * ${k} + j AS cell FROM t, range(${k}) r(j) WHERE random() < ${share})
             ORDER BY random() LIMIT ${count}`);
  const got = Number((await con.runAndReadAll("SELECT count(*) FROM cells")).getRows()[0][0]);
  if (got !== count) throw new Error(`drew ${got} cells, not ${count}: run again`);
  await run(`CREATE TABLE masks AS
             SELECT cell // ${k} AS r, bit_or(1::UBIGINT << (cell % ${k})::INT) AS m
             FROM cells GROUP BY r`);
  const select = cols
    .map((c, i) => {
      const bit = `${2n ** BigInt(i)}::UBIGINT`;
      return `CASE WHEN coalesce(m, 0) & ${bit} <> 0 THEN NULL ELSE ${ident(c)} END AS ${ident(c)}`;
    })
    .join(", ");
  await run(`COPY (SELECT ${select} FROM t LEFT JOIN masks ON t.rowid = masks.r)
             TO ${str(output)} ${sink}`);
} else {
  await run(`CREATE VIEW t AS SELECT * FROM ${source}`);
  const cols = (await con.runAndReadAll("DESCRIBE t")).getRows().map((r) => r[0]);
  const cls = ident(cols[cols.length - 1]);
  const all = cols.map(ident).join(", ");
  // g holds the rows with their weight n (1 each, or the count of equal rows); every class gets
  // the weight total / classes, shared out in proportion to n.
  const rowsWithN =
    job === "balance"
      ? `SELECT *, 1 AS n FROM t`
      : `SELECT ${all}, count(*) AS n FROM t GROUP BY ALL`;
  await run(`COPY (
      WITH g AS (${rowsWithN}),
           c AS (SELECT ${cls}, sum(n) AS cn FROM g GROUP BY ${cls}),
           s AS (SELECT sum(cn) AS total, count(*) AS k FROM c)
      SELECT ${cols.map((c) => "g." + ident(c)).join(", ")},
             (g.n * s.total / s.k / c.cn)::FLOAT AS w
      FROM g JOIN c USING (${cls}) CROSS JOIN s
    ) TO ${str(output)} ${sink}`);
}

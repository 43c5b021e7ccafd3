// polars_job.mjs: the benchmark jobs written as a Polars user would write them.
//
// usage: node polars_job.mjs JOB INPUT OUTPUT [THREADS]
//   JOB      nulls    10 % of all cells (an exact count, random cells) become null
//            balance  every class (last column) gets the same total weight, written as an
//                     extra last column "w"
//            combine  equal rows are combined, counted as weights, then the classes balanced
//   THREADS  0 or missing: Polars' default (all cores); else POLARS_MAX_THREADS, which Polars
//            reads when its thread pool starts, so it is set before the package is loaded
// Reads INPUT as a space-separated table with a header, all columns as text, and writes a
// space-separated table with a header to OUTPUT, nulls as "?". Rows need not keep their order.
// balance and combine run as lazy queries with the streaming engine into a CSV sink; nulls
// needs the row count for its sample and collects the table first. The package nodejs-polars is
// found through NODE_PATH (bench/run installs it outside the repository).

import { createRequire } from "node:module";

const [job, input, output, threadArg = "0"] = process.argv.slice(2);
if (!["nulls", "balance", "combine"].includes(job) || !input || !output) {
  console.error("usage: node polars_job.mjs nulls|balance|combine INPUT OUTPUT [THREADS]");
  process.exit(2);
}
const threads = Number(threadArg);
if (threads > 0) process.env.POLARS_MAX_THREADS = String(threads);

const require = createRequire(import.meta.url);
const pl = require("nodejs-polars");

const readOptions = { sep: " ", hasHeader: true, inferSchemaLength: 0 };
const writeOptions = { separator: " ", nullValue: "?", includeHeader: true };

if (job === "nulls") {
  const df = await pl.scanCSV(input, readOptions).collect();
  const cols = df.columns;
  const k = cols.length;
  const rows = df.height;
  const count = Math.round(0.1 * rows * k);
  // Cell numbers row * columns + column, sampled without replacement.
  const cells = pl
    .DataFrame({ cell: pl.intRange({ start: 0, end: rows * k, eager: true }) })
    .sample({ n: count, seed: 1 })
    .select(
      pl.col("cell").div(k).floor().cast(pl.UInt32).alias("row"),
      pl.col("cell").modulo(k).alias("col"),
    );
  const nulled = cols.map((c, i) => {
    const hit = cells.filter(pl.col("col").eq(i)).getColumn("row");
    const isNull = pl.col("__row").isIn(pl.lit(hit));
    return pl.when(isNull).then(pl.lit(null)).otherwise(pl.col(c)).alias(c);
  });
  df.withRowIndex("__row").select(...nulled).writeCSV(output, writeOptions);
} else {
  const lf = pl.scanCSV(input, readOptions);
  const cols = lf.columns;
  const cls = cols[cols.length - 1];
  // Rows with their weight n (1 each, or the count of equal rows); every class gets the weight
  // total / classes, shared out in proportion to n.
  const g =
    job === "balance"
      ? lf.withColumns(pl.lit(1.0).cast(pl.Float64).alias("n"))
      : lf.groupBy(cols).agg(pl.len().cast(pl.Float64).alias("n"));
  const w = pl
    .col("n")
    .mul(pl.col("n").sum())
    .div(pl.col(cls).nUnique())
    .div(pl.col("n").sum().over(cls))
    .cast(pl.Float32)
    .alias("w");
  await g.select(...cols.map((c) => pl.col(c)), w).sinkCSV(output, writeOptions).collect({
    streaming: true,
  });
}

// Checks workflow files as the hosted platform reads them, with its own
// parser (@actions/workflow-parser, pinned by package-lock.json): the
// schema (every key and where it may stand) and every expression.
//   node check.mjs FILE...
// Prints each error with its file and line; exits 1 if there is any.
import { readFileSync } from "node:fs";
import { register } from "node:module";

// The parser imports its schema as a JSON module without saying so, which
// this Node refuses; the hook hands JSON files over as modules.
register("./json-modules.mjs", import.meta.url);
const { parseWorkflow, convertWorkflowTemplate, NoOperationTraceWriter } = await import("@actions/workflow-parser");

let failed = 0;
for (const name of process.argv.slice(2)) {
  const result = parseWorkflow({ name, content: readFileSync(name, "utf8") }, new NoOperationTraceWriter());
  let errors = result.context.errors.getErrors();
  // What parses is converted too, as the platform does before it runs it.
  if (result.value && errors.length === 0) {
    errors = (await convertWorkflowTemplate(result.context, result.value)).errors ?? [];
  }
  for (const error of errors) {
    // The parser says "message", the conversion "Message".
    console.log(error.message ?? error.Message ?? JSON.stringify(error));
  }
  failed += errors.length > 0;
  console.log(`${name}: ${errors.length === 0 ? "as the platform reads it" : `${errors.length} errors`}`);
}
process.exit(failed ? 1 : 0);

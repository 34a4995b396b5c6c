// Reads its input and writes its output through the files and variables the
// runner gives every action.
const fs = require('fs');
const who = process.env['INPUT_WHO'] || 'world';
const greeting = `hello ${who}, from a JavaScript action downloaded from the service`;
console.log(greeting);
console.log(`running on node ${process.version}`);
fs.appendFileSync(process.env['GITHUB_OUTPUT'], `greeting=${greeting}\n`);
fs.appendFileSync(process.env['GITHUB_STATE'], `greeted=${who}\n`);

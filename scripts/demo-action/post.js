console.log(`post stage: cleaning up after greeting ${process.env['STATE_greeted']}`);

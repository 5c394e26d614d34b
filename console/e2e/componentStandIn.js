// A module hook for the browser tests' node side. The tests read the page registry for its
// menu texts and titles; the components in it run only in the browser, so node gets an empty
// stand-in for every .svelte module instead of failing on a file it cannot load.

/**
 * @param {string} specifier
 * @param {unknown} context
 * @param {(specifier: string, context: unknown) => Promise<{ url: string }>} next
 */
export async function resolve(specifier, context, next) {
  if (specifier.endsWith('.svelte')) {
    return { url: 'data:text/javascript,export default undefined', shortCircuit: true };
  }
  return next(specifier, context);
}

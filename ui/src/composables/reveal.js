// v-reveal="value": a message that answers what the user just did is brought
// into the visible part of the window when it appears or its value changes,
// however far down its panel lies. A falsy value (a message that only
// describes the state the screen opened with) leaves the scroll alone, so a
// screen still opens at its top.
function reveal(el) {
  el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' })
}

export const vReveal = {
  mounted(el, binding) {
    if (binding.value) reveal(el)
  },
  updated(el, binding) {
    if (binding.value && binding.value !== binding.oldValue) reveal(el)
  },
}

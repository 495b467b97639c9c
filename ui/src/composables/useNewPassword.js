import { computed, ref } from 'vue'

// A new password typed twice. The confirmation shows its error state only
// once something is typed in it.
export function useNewPassword() {
  const password = ref('')
  const confirmation = ref('')
  const passwordsMatch = computed(() => password.value === confirmation.value)
  const mismatch = computed(() => confirmation.value !== '' && !passwordsMatch.value)
  const filled = computed(() => password.value !== '' && confirmation.value !== '' && passwordsMatch.value)
  return { password, confirmation, passwordsMatch, mismatch, filled }
}

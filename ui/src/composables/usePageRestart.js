import { pageConfig } from '../native.js'
import { useReport } from './useReport.js'

// After the window reloaded its page (its web process ended unexpectedly), the
// message line says so; the jobs and results of the earlier page come back
// from the window through the job store. The window names the reload in the
// page's configuration as { final } (final: the window asks before the next one).
export function tellRestart() {
  const restart = pageConfig().pageRestart
  if (!restart || typeof restart !== 'object') return
  useReport().setAlert(restart.final === true ? 'app.pageRestartedFinal' : 'app.pageRestarted')
}

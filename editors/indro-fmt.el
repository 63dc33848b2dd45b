;;; indro-fmt.el --- re-indent C, C++ and Java with indro-fmt  -*- lexical-binding: t -*-

;;; Commentary:
;; Re-indents the buffer or the lines of a region with the whole buffer as context
;; (indro-fmt --lines), changing only the text that differs, so point and marks stay
;; on their text.  When indro-fmt fails the buffer stays as it was and its message is
;; shown.
;;
;;   (require 'indro-fmt)
;;   (add-hook 'c-mode-common-hook #'indro-fmt-mode)  ; C, C++ and Java buffers
;;
;; M-x indro-fmt-buffer and M-x indro-fmt-region work in any buffer; `indro-fmt-mode'
;; sends `indent-region' (C-M-\) through indro-fmt, and formats the buffer before each
;; save when `indro-fmt-on-save' is set.

;;; Code:

(require 'subr-x)

(defgroup indro-fmt nil
  "Re-indent C, C++ and Java with indro-fmt."
  :group 'tools)

(defcustom indro-fmt-command "indro-fmt"
  "The indro-fmt program."
  :type 'string)

(defcustom indro-fmt-options nil
  "Options given to indro-fmt, such as (\"-i\" \"2\")."
  :type '(repeat string))

(defcustom indro-fmt-on-save nil
  "When non-nil, `indro-fmt-mode' re-indents the whole buffer before each save."
  :type 'boolean)

(defun indro-fmt--coding ()
  "The buffer's coding system with LF line ends, as the text goes to indro-fmt."
  (let ((base (coding-system-base (or buffer-file-coding-system 'utf-8))))
    (coding-system-change-eol-conversion (if (eq base 'undecided) 'utf-8 base) 'unix)))

(defun indro-fmt--run (first last)
  "Re-indent lines FIRST to LAST of the buffer, or all of it when FIRST is nil.
Returns t when it went well; otherwise shows why and leaves the buffer as it was."
  (let ((out (generate-new-buffer " *indro-fmt*"))
        (err (make-temp-file "indro-fmt"))
        (coding (indro-fmt--coding))
        (args (append indro-fmt-options
                      (and first (list (format "--lines=%d:%d" first last))))))
    (unwind-protect
        (let* ((coding-system-for-write coding)
               (coding-system-for-read coding)
               (status (condition-case e
                           (save-restriction
                             (widen)
                             (apply #'call-process-region (point-min) (point-max) indro-fmt-command
                                    nil (list out err) nil args))
                         (error (error-message-string e)))))
          (if (eq status 0)
              (save-restriction
                (widen)
                (replace-buffer-contents out)
                t)
            (let ((why (with-temp-buffer
                         (insert-file-contents err)
                         (string-trim (buffer-string)))))
              (message "%s" (cond ((not (string= why "")) why)
                                  ((stringp status) (format "indro-fmt: %s" status))
                                  (t (format "indro-fmt failed (exit status %s)" status))))
              nil)))
      (kill-buffer out)
      (delete-file err))))

;;;###autoload
(defun indro-fmt-buffer ()
  "Re-indent the whole buffer with indro-fmt."
  (interactive)
  (indro-fmt--run nil nil))

;;;###autoload
(defun indro-fmt-region (start end)
  "Re-indent the lines from START to END with indro-fmt, the whole buffer as context.
A region that ends at the start of a line leaves that line out."
  (interactive "r")
  (let ((last (if (and (> end start) (save-excursion (goto-char end) (bolp))) (1- end) end)))
    (indro-fmt--run (line-number-at-pos start t) (line-number-at-pos last t))))

(defun indro-fmt--before-save ()
  (when indro-fmt-on-save
    (indro-fmt-buffer)))

;;;###autoload
(define-minor-mode indro-fmt-mode
  "Send `indent-region' through indro-fmt; with `indro-fmt-on-save', format on save."
  :lighter " indro"
  (if indro-fmt-mode
      (progn
        (setq-local indent-region-function #'indro-fmt-region)
        (add-hook 'before-save-hook #'indro-fmt--before-save nil t))
    (kill-local-variable 'indent-region-function)
    (remove-hook 'before-save-hook #'indro-fmt--before-save t)))

(provide 'indro-fmt)
;;; indro-fmt.el ends here
